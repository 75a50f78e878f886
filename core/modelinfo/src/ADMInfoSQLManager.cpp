// Model-database table back end.
#include "core/modelinfo/ADMInfoSQLManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include "DMInfoValueParsing.h"
#include "ModelInfoLog.h"
#include "core/foundation/ADMSQLCommand.h"
#include "core/foundation/ADMSQLConnection.h"
#include "core/foundation/ADMSQLObjectContext.h"
#include "core/foundation/ADMSQLiteBridgeVFS.h"
#include "platform/foundation/Paths.h"

// Serves documents from an SQLite file opened through a bridge VFS, which has to be registered
// before the first connection; create() sees to that, once per process. The file is opened on
// first use by database(), which also reads the family names and then hands the same context to
// later callers. lock_ guards the cached context and families, while statements run under the
// context's own lock.
void ADMInfoSQLManager::initialize() {
    static std::once_flag once;
    std::call_once(once, [] { ADMSQLiteBridgeVFS::registerVFS(); });
}

bool ADMInfoSQLManager::isValidDatabaseLocation(const std::string& file) {
    struct stat st{};
    // Regular files only: opening a FIFO or a device would block or read without end.
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), R_OK) == 0;
}

std::shared_ptr<ADMInfoSQLManager> ADMInfoSQLManager::create(const std::string& path) {
    if (path.empty()) return nullptr;
    initialize();
    // Callers pass the path without its extension: "/x/core" opens "/x/core.dmi", and path() then
    // reports the full file name.
    const std::string file = path + ".dmi";
    if (!isValidDatabaseLocation(file)) return nullptr;
    return std::shared_ptr<ADMInfoSQLManager>(new ADMInfoSQLManager(file));
}

std::string ADMInfoSQLManager::coreResourceFolder() { return platform::paths::data() + "/core/Resources"; }

std::shared_ptr<ADMInfoSQLManager> ADMInfoSQLManager::coreInfoDataManager() {
    return create(coreResourceFolder() + "/core");
}

// Opens the database on the first call. A failed attempt stores nothing, so the next call tries
// again; database_ is set last, once the families have been read.
std::shared_ptr<ADMSQLObjectContext> ADMInfoSQLManager::database() {
    std::lock_guard<std::mutex> guard(lock_);
    if (database_) return database_;
    auto connection = std::make_shared<ADMSQLConnection>();
    if (!connection->connect(path_, kDMCompressedVFSName)) return nullptr;
    auto context = ADMSQLObjectContext::create(connection);
    if (!context) return nullptr;
    std::vector<std::string> families;
    {
        std::lock_guard<ADMSQLObjectContext> store(*context);
        // The table is optional, and a database without it still opens.
        if (context->tableNames().count("familyname")) {
            if (auto command = ADMSQLCommand::create("SELECT name FROM familyname", connection)) {
                while (auto row = command->read())
                    if (const std::string* name = row->back().string()) families.push_back(*name);
            }
        }
    }
    // Left unset when no name was read, so that callers get "nothing" and not an empty list.
    if (!families.empty()) families_ = std::move(families);
    database_ = context;
    return database_;
}

void ADMInfoSQLManager::preloadDatabase() {
    if (auto context = database()) {
        context->lock();
        context->unlock();
    }
}

std::optional<std::vector<std::string>> ADMInfoSQLManager::families() const {
    std::lock_guard<std::mutex> guard(lock_);
    return families_;
}

std::optional<std::vector<std::string>> ADMInfoSQLManager::supportedFamilies() {
    // Opening the database fills families_ as a side effect. lock_ is not held here because
    // database() takes it too, and a std::mutex cannot be locked twice by one thread.
    if (!families()) preloadDatabase();
    return families();
}

std::optional<platform::Data> ADMInfoSQLManager::loadDataForModel(const std::string& key) {
    if (key.empty()) return std::nullopt;
    const std::string lower = dminfo::lowercase(key);
    // The first component names the table and the last one the row; those between are ignored.
    // "KPWPrivate/ModelName/X" reads row "x" of table "kpwprivate", and a plain "X" reads row "x"
    // of "main".
    std::string table = "main", row = lower;
    const std::size_t first = lower.find('/');
    if (first != std::string::npos) {
        table = lower.substr(0, first);
        row = lower.substr(lower.rfind('/') + 1);
    }
    auto context = database();
    if (!context) return std::nullopt;
    std::lock_guard<ADMSQLObjectContext> store(*context);
    // A table name cannot be a bound parameter, so it must match an existing table and is quoted
    // into the statement. The row name is bound.
    if (!context->tableNames().count(table)) return std::nullopt;
    auto command = ADMSQLCommand::create(
        "SELECT XML FROM " + ADMSQLObjectContext::quoteIdentifier(table) + " WHERE name = ?", context->connection());
    if (!command || !command->bindText(row)) return std::nullopt;
    auto result = command->read();
    if (!result || result->empty()) return std::nullopt;
    const platform::Value& xml = result->front();
    // The column may hold text or a blob, and both give the same bytes. NULL or a number counts as
    // no document.
    if (const std::string* text = xml.string()) return platform::Data(text->begin(), text->end());
    if (const platform::Data* bytes = xml.data()) return *bytes;
    return std::nullopt;
}

std::optional<std::vector<std::string>> ADMInfoSQLManager::supportedNames() {
    auto context = database();
    if (!context) return std::nullopt;
    std::vector<std::string> names;
    {
        std::lock_guard<ADMSQLObjectContext> store(*context);
        for (const std::string& table : context->tableNames()) {
            // A table without a name column does not prepare and adds nothing.
            auto command = ADMSQLCommand::create("SELECT name FROM " + ADMSQLObjectContext::quoteIdentifier(table),
                                                 context->connection());
            if (!command) continue;
            // Each name gets its table as prefix, as in "main/abc", a form that loadDataForModel()
            // splits again.
            while (auto row = command->read())
                if (const std::string* name = row->back().string()) names.push_back(table + "/" + *name);
        }
    }
    if (names.empty()) return std::nullopt;
    return names;
}
