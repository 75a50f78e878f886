// SQLite connection opening by absolute path and file-system name.
#include "core/foundation/ADMSQLConnection.h"

#include <filesystem>
#include <system_error>

// Holds one SQLite handle, opened either for reading and writing or read-only through a named file
// system. Both ways meet in openFlags(), and the destructor closes what is still open.
ADMSQLConnection::~ADMSQLConnection() { close(); }

bool ADMSQLConnection::open(const std::string& path) {
    return openFlags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool ADMSQLConnection::connect(const std::string& path, const char* vfsName) {
    return openFlags(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, vfsName);
}

bool ADMSQLConnection::openFlags(const std::string& path, int flags, const char* vfsName) {
    // An open connection stays on its first database, and the new path is ignored.
    if (database_) return true;
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return false;
    // URI interpretation stays off: the name is a plain file name.
    flags &= ~SQLITE_OPEN_URI;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(absolute.c_str(), &db, flags, vfsName);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and it must still be released.
        if (db) sqlite3_close(db);
        return false;
    }
    database_ = db;
    pathToDatabase_ = absolute.string();
    return true;
}

void ADMSQLConnection::close() {
    if (!database_) return;
    // With statements still unfinalized, this form defers freeing the handle until the last one is
    // gone.
    sqlite3_close_v2(database_);
    database_ = nullptr;
}
