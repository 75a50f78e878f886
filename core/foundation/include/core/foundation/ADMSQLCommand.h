// ADMSQLCommand: a prepared statement with positional binding and row reading.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <sqlite3.h>

#include "platform/foundation/Value.h"

class ADMSQLConnection;

// Used on one thread at a time, under the connection's object-context lock.
class ADMSQLCommand {
public:
    // Prepares the whole text; empty when either argument is missing or the
    // text does not prepare.
    [[nodiscard]] static std::shared_ptr<ADMSQLCommand> create(const std::string& query,
                                                              const std::shared_ptr<ADMSQLConnection>& connection);
    ~ADMSQLCommand();
    ADMSQLCommand(const ADMSQLCommand&) = delete;
    ADMSQLCommand& operator=(const ADMSQLCommand&) = delete;

    // Each binds the next parameter (1, 2, 3 ... since the last reset).
    bool bindInteger(std::int64_t value);
    bool bindText(const std::string& text);
    bool bindData(const platform::Data& data);

    // The next row, one value per column (NULL as a null value). Past the last
    // row: resets the command and answers nothing, so the next read starts over.
    std::optional<platform::Array> read();
    // The next row by column name; past the last row answers nothing and leaves
    // the command as it is.
    std::optional<platform::Dictionary> readWithColumnNames();
    // One step; true when it ends with OK, a row or done.
    bool execute();
    // Clears the bind count and resets the statement.
    bool reset();
    // One column of the current row: BLOB as data, TEXT as a string, INTEGER as
    // a 64-bit integer; FLOAT and NULL as a null value.
    platform::Value newValueForColumnAtIndex(int index) const;

    sqlite3_stmt* statement() const { return statement_; }

private:
    ADMSQLCommand(sqlite3_stmt* statement, std::shared_ptr<ADMSQLConnection> connection);

    sqlite3_stmt* statement_;                      // owned
    std::shared_ptr<ADMSQLConnection> connection_;  // kept open while the statement lives
    int bindIndex_ = 0;
};

DM_EXPORT_END
