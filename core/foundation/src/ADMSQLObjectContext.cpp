// Locking, transaction bracket and table mapping of one SQL connection.
#include "core/foundation/ADMSQLObjectContext.h"

#include "core/foundation/ADMSQLCommand.h"
#include "core/foundation/ADMSQLConnection.h"
#include "core/foundation/ADMSQLObject.h"

// Runs work on one SQLite connection inside a mutex and a transaction, and stores objects as table
// rows. lock() begins and unlock() commits, using two statements that are compiled once and kept.
// insertObject() creates a missing table from the object's description first; table names are read
// from the database once and then kept in tableMap_.
std::shared_ptr<ADMSQLObjectContext> ADMSQLObjectContext::create(std::shared_ptr<ADMSQLConnection> connection) {
    if (!connection) return nullptr;
    return std::shared_ptr<ADMSQLObjectContext>(new ADMSQLObjectContext(std::move(connection)));
}

ADMSQLObjectContext::ADMSQLObjectContext(std::shared_ptr<ADMSQLConnection> connection)
    : connection_(std::move(connection)) {}

ADMSQLObjectContext::~ADMSQLObjectContext() {
    // The kept statements are let go before the connection closes, so they do not hold the SQLite
    // handle open.
    beginCommand_.reset();
    commitCommand_.reset();
    if (connection_) connection_->close();
}

std::shared_ptr<ADMSQLCommand> ADMSQLObjectContext::beginCommand() {
    if (!beginCommand_) beginCommand_ = ADMSQLCommand::create("BEGIN", connection_);
    return beginCommand_;
}

std::shared_ptr<ADMSQLCommand> ADMSQLObjectContext::commitCommand() {
    if (!commitCommand_) commitCommand_ = ADMSQLCommand::create("COMMIT", connection_);
    return commitCommand_;
}

void ADMSQLObjectContext::lock() {
    // The mutex comes first, so that a second thread cannot issue BEGIN on the same connection
    // while a transaction is running.
    lock_.lock();
    if (auto begin = beginCommand()) {
        begin->execute();
        begin->reset();
    }
}

void ADMSQLObjectContext::unlock() {
    if (auto commit = commitCommand()) {
        // COMMIT runs while the mutex is still held; released earlier, another thread's statements
        // could land in this transaction.
        commit->execute();
        commit->reset();
    }
    lock_.unlock();
}

std::string ADMSQLObjectContext::quoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier
        // early.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

const std::set<std::string>& ADMSQLObjectContext::tableNames() {
    if (!tableMap_) {
        // The set exists before the query runs, so a query that cannot be prepared leaves it empty
        // and is not tried again.
        tableMap_.emplace();
        if (auto command = ADMSQLCommand::create("SELECT name FROM sqlite_master WHERE type='table'", connection_)) {
            while (auto row = command->read()) {
                if (const std::string* name = row->back().string()) tableMap_->insert(*name);
            }
        }
    }
    return *tableMap_;
}

bool ADMSQLObjectContext::createTableIfNeededWithName(const std::string& name,
                                                      const ADMSQLObjectDescription& description) {
    if (name.empty()) return false;
    if (tableNames().count(name)) return true;
    std::string columns;
    for (const std::string& property : description.properties()) {
        switch (description.typeForProperty(property)) {
        case kDMSQLColumnTypeText:
        case kDMSQLColumnTypeString: columns += ", " + quoteIdentifier(property) + " text"; break;
        case kDMSQLColumnTypeInteger: columns += ", " + quoteIdentifier(property) + " integer"; break;
        case kDMSQLColumnTypeBinary: columns += ", " + quoteIdentifier(property) + " binary"; break;
        default: break;
        }
    }
    // An integer primary key stands for SQLite's row id, so inserts that leave out pk get a number
    // by themselves.
    auto command =
        ADMSQLCommand::create("CREATE TABLE " + quoteIdentifier(name) + " ('pk' integer primary key" + columns + ")",
                              connection_);
    if (!command || !command->execute()) return false;
    // tableNames() above has already filled tableMap_, so it can be used here without a check.
    tableMap_->insert(name);
    return true;
}

bool ADMSQLObjectContext::insertObject(const ADMSQLObject* object, const std::string& table) {
    if (!object || table.empty()) return false;
    auto description = object->entityDescription();
    if (!description || !createTableIfNeededWithName(table, *description)) return false;
    const std::vector<std::string> properties = description->properties();
    if (properties.empty()) return false;
    std::string names, marks;
    for (const std::string& property : properties) {
        if (!names.empty()) {
            names += ",";
            marks += ",";
        }
        // Names and marks grow together: properties a and b give "a","b" and ?,?.
        names += quoteIdentifier(property);
        marks += "?";
    }
    auto command =
        ADMSQLCommand::create("INSERT INTO " + quoteIdentifier(table) + " (" + names + ") VALUES(" + marks + ")",
                              connection_);
    if (!command) return false;
    for (const std::string& property : properties) {
        std::string text;
        if (description->typeForProperty(property) != kDMSQLColumnTypeText || !object->valueForProperty(property, text))
            text.clear();
        // Binding follows the same property order as the column list, with one bind per mark,
        // empty text included, so values and columns stay aligned.
        if (!command->bindText(text)) return false;
    }
    return command->execute();
}
