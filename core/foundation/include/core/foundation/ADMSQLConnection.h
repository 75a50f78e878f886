// ADMSQLConnection: one SQLite connection, opened by path and file-system name.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <string>

#include <sqlite3.h>

// Not thread-safe by itself: a connection opened with connect() has no engine
// mutex, so every use must run under its ADMSQLObjectContext's lock.
class ADMSQLConnection {
public:
    ADMSQLConnection() = default;
    ~ADMSQLConnection();
    ADMSQLConnection(const ADMSQLConnection&) = delete;
    ADMSQLConnection& operator=(const ADMSQLConnection&) = delete;

    // Read-write, created when missing, on the default file system.
    bool open(const std::string& path);
    // Read-only without the engine's mutex, through the file system vfsName
    // (nullptr: the default). The path is made absolute and passed as a plain
    // file name, so blanks, "?", "#" and "%" need no escaping.
    bool connect(const std::string& path, const char* vfsName = nullptr);
    // True at once, without opening again, when already open. On failure the
    // handle is closed and no path is stored.
    bool openFlags(const std::string& path, int flags, const char* vfsName = nullptr);
    void close();

    sqlite3* database() const { return database_; }
    // Set only after a successful open.
    const std::string& pathToDatabase() const { return pathToDatabase_; }

private:
    sqlite3* database_ = nullptr;  // owned
    std::string pathToDatabase_;
};

DM_EXPORT_END
