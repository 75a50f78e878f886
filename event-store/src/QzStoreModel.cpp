// Model SQL from the resources; fingerprints of schemas.
#include "event-store/QzStoreModel.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "event-store/QzStoreErrors.h"

namespace {

// A space is only noted when seen and written once the next visible character arrives, so runs
// shrink to one and both ends are trimmed: "  a \n b " becomes "a b". Whitespace inside quoted SQL
// text shrinks as well.
std::string normalizeSpace(std::string_view sql) {
    std::string out;
    bool space = false;
    for (char c : sql) {
        // The cast matters because isspace is undefined for negative values, which a signed char
        // gives for non-ASCII bytes.
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Each byte is XORed in before the multiplication, which wraps modulo 2^64. Changing either
// constant or this order changes every fingerprint and the application IDs derived from them, so
// stores already stamped would no longer pass fits().
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex16(std::uint64_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    // Digits are filled from the right, lowest four bits first, and the leading zeros stay: 0x1F
    // gives fourteen zeros and then "1f".
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 0xF];
    return out;
}

// Yields -1 when the statement can't be prepared or gives no row. Finalizing a null statement does
// nothing, so one exit serves both outcomes.
int pragmaInt(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        value = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return value;
}

}  // namespace

// Hashes one normalized line per schema object, so layout differences in the SQL don't count.
// Returns an empty string if the schema can't be read.
std::string QzSchemaFingerprint(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    // The escape makes the underscore literal, as LIKE would otherwise match any character there.
    // SQLite's own objects and automatic indexes, which have no SQL, are left out.
    if (sqlite3_prepare_v2(db,
                           "SELECT type, name, tbl_name, sql FROM sqlite_schema "
                           "WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND sql IS NOT NULL",
                           -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return {};
    }
    std::vector<std::string> lines;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::string line;
        for (int i = 0; i < 4; ++i) {
            const unsigned char* text = sqlite3_column_text(st, i);
            line += normalizeSpace(text ? reinterpret_cast<const char*>(text) : "");
            line += '|';
        }
        lines.push_back(std::move(line));
    }
    sqlite3_finalize(st);
    // Any other ending means the list may be partial, and hashing it would give a plausible but
    // wrong fingerprint.
    if (rc != SQLITE_DONE) return {};
    // Sorting makes the result independent of the order in which objects were created.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return hex16(fnv1a(all));
}

std::optional<QzStoreModel> QzStoreModel::load(const std::string& resources, std::string_view name,
                                               platform::Error* error) {
    std::string path = resources + "/" + std::string(kQzModelFolder) + "/" + std::string(name) + ".sql";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        platform::setError(error, QzStoreError(QzStoreErrorFileMissing, "no data model at " + path));
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    QzStoreModel model;
    model.name = std::string(name);
    // Any name other than the current model's gets the previous version number.
    model.version = name == kQzCurrentModelName ? kQzCurrentModelVersion : kQzPreviousModelVersion;
    model.sql = text.str();
    // The fingerprint of the schema the SQL makes, so stores are compared with what they hold.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, model.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle, so the message is read from it before closing;
        // closing a null handle is harmless.
        platform::setError(error, QzStoreError(QzStoreErrorFileCorrupt,
                                               "data model " + path + ": " + (db ? sqlite3_errmsg(db) : "no memory")));
        sqlite3_close(db);
        return std::nullopt;
    }
    model.fingerprint = QzSchemaFingerprint(db);
    sqlite3_close(db);
    return model;
}

// The fingerprint must already hold hex digits, since stoull throws on an empty string.
std::int32_t QzStoreModel::applicationID() const {
    std::uint64_t v = std::stoull(fingerprint, nullptr, 16);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
}

// Runs the model SQL first and stamps version and ID after it, the values fits() later compares.
// No transaction is opened here, so undoing a partial failure is up to the caller.
bool QzStoreModel::createSchema(sqlite3* db, platform::Error* error) const {
    std::string stamp = "PRAGMA user_version = " + std::to_string(version) +
                        "; PRAGMA application_id = " + std::to_string(applicationID()) + ";";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, stamp.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        platform::setError(error, QzErrorFromSQLite(sqlite3_extended_errcode(db), sqlite3_system_errno(db), false,
                                                    "creating the schema"));
        return false;
    }
    return true;
}

bool QzStoreModel::fits(sqlite3* db) const {
    return pragmaInt(db, "PRAGMA user_version") == version && pragmaInt(db, "PRAGMA application_id") == applicationID() &&
           QzSchemaFingerprint(db) == fingerprint;
}
