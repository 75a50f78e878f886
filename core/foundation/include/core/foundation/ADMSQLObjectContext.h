// ADMSQLObjectContext: serialised, transaction-bracketed use of one connection.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class ADMSQLCommand;
class ADMSQLConnection;
class ADMSQLObject;
class ADMSQLObjectDescription;

// Contract:
// - lock() takes the (non-recursive) mutex and runs BEGIN; unlock() runs
//   COMMIT and releases it. Every statement on the connection, table listings
//   included, runs between the two, so a sequence of reads sees one state.
// - Code holding the lock must not call lock() again.
// - Satisfies BasicLockable, so std::lock_guard<ADMSQLObjectContext> works.
// - The context owns its connection and closes it when destroyed.
class ADMSQLObjectContext {
public:
    // Empty without a connection.
    [[nodiscard]] static std::shared_ptr<ADMSQLObjectContext> create(std::shared_ptr<ADMSQLConnection> connection);
    ~ADMSQLObjectContext();
    ADMSQLObjectContext(const ADMSQLObjectContext&) = delete;
    ADMSQLObjectContext& operator=(const ADMSQLObjectContext&) = delete;

    void lock();
    void unlock();

    // Names of the store's tables, read once and kept. Caller holds the lock.
    const std::set<std::string>& tableNames();
    // True when the table exists or was created. Caller holds the lock.
    bool createTableIfNeededWithName(const std::string& name, const ADMSQLObjectDescription& description);
    // True when the row was inserted. Caller holds the lock.
    bool insertObject(const ADMSQLObject* object, const std::string& table);

    // An identifier quoted for SQL ("a""b" for a"b).
    static std::string quoteIdentifier(const std::string& name);

    std::shared_ptr<ADMSQLCommand> beginCommand();
    std::shared_ptr<ADMSQLCommand> commitCommand();
    const std::shared_ptr<ADMSQLConnection>& connection() const { return connection_; }

private:
    explicit ADMSQLObjectContext(std::shared_ptr<ADMSQLConnection> connection);

    std::shared_ptr<ADMSQLConnection> connection_;
    std::mutex lock_;                              // serialises every use of connection_
    std::shared_ptr<ADMSQLCommand> beginCommand_;   // guarded by lock_
    std::shared_ptr<ADMSQLCommand> commitCommand_;  // guarded by lock_
    std::optional<std::set<std::string>> tableMap_;  // guarded by lock_
};

DM_EXPORT_END
