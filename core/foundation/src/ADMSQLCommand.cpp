// Prepared statements of the SQL layer.
#include "core/foundation/ADMSQLCommand.h"

#include "core/foundation/ADMSQLConnection.h"

using platform::Value;

// Compiles one SQL text into a SQLite statement and runs it with bound values. The path is
// create(), then binds in placeholder order, then execute() or repeated reads. The binds share a
// running index, which reset() sets back so the statement can be used again.
ADMSQLCommand::ADMSQLCommand(sqlite3_stmt* statement, std::shared_ptr<ADMSQLConnection> connection)
    : statement_(statement), connection_(std::move(connection)) {}

ADMSQLCommand::~ADMSQLCommand() { sqlite3_finalize(statement_); }

std::shared_ptr<ADMSQLCommand> ADMSQLCommand::create(const std::string& query,
                                                     const std::shared_ptr<ADMSQLConnection>& connection) {
    if (query.empty() || !connection || !connection->database()) return nullptr;
    sqlite3_stmt* statement = nullptr;
    // The length counts the closing zero byte, which spares SQLite a copy of the text. SQL holding
    // just blanks or a comment compiles with SQLITE_OK but yields no statement, hence the second
    // test.
    if (sqlite3_prepare_v2(connection->database(), query.c_str(), static_cast<int>(query.size() + 1), &statement,
                           nullptr) != SQLITE_OK ||
        !statement) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return std::shared_ptr<ADMSQLCommand>(new ADMSQLCommand(statement, connection));
}

bool ADMSQLCommand::bindInteger(std::int64_t value) {
    // SQLite numbers placeholders from 1, so the index is raised before use: after reset() the
    // first bind goes to 1, the next to 2.
    return sqlite3_bind_int64(statement_, ++bindIndex_, value) == SQLITE_OK;
}

bool ADMSQLCommand::bindText(const std::string& text) {
    return sqlite3_bind_text(statement_, ++bindIndex_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

bool ADMSQLCommand::bindData(const platform::Data& data) {
    return sqlite3_bind_blob(statement_, ++bindIndex_, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

std::optional<platform::Array> ADMSQLCommand::read() {
    // An error ends the rows just as SQLITE_DONE does. The reset rewinds the statement, so a
    // further call would run the query again from its first row.
    if (sqlite3_step(statement_) != SQLITE_ROW) {
        reset();
        return std::nullopt;
    }
    const int columns = sqlite3_column_count(statement_);
    if (columns <= 0) return std::nullopt;
    platform::Array row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) row.push_back(newValueForColumnAtIndex(i));
    return row;
}

std::optional<platform::Dictionary> ADMSQLCommand::readWithColumnNames() {
    if (sqlite3_step(statement_) != SQLITE_ROW) return std::nullopt;
    platform::Dictionary row;
    const int columns = sqlite3_column_count(statement_);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(statement_, i);
        if (name) row.set(name, newValueForColumnAtIndex(i));
    }
    return row;
}

bool ADMSQLCommand::execute() {
    const int rc = sqlite3_step(statement_);
    return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool ADMSQLCommand::reset() {
    bindIndex_ = 0;
    // Bound values survive sqlite3_reset. Its result repeats a failure of the last step, so false
    // need not mean that the reset itself failed.
    return sqlite3_reset(statement_) == SQLITE_OK;
}

Value ADMSQLCommand::newValueForColumnAtIndex(int index) const {
    switch (sqlite3_column_type(statement_, index)) {
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, index));
        const int n = sqlite3_column_bytes(statement_, index);
        return Value(platform::Data(bytes, bytes + n));
    }
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
        // Asked after sqlite3_column_text, so the count is that of the UTF-8 form just fetched.
        const int n = sqlite3_column_bytes(statement_, index);
        return Value(std::string(text ? text : "", static_cast<std::size_t>(text ? n : 0)));
    }
    case SQLITE_INTEGER:
        return Value(static_cast<long long>(sqlite3_column_int64(statement_, index)));
    default:
        return Value();
    }
}
