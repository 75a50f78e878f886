// dmi-pack: builds model databases from model documents.
//
//   dmi-pack [--plain] SOURCE_DIR OUTPUT.dmi     database, scrambled and gzipped
//                                                (--plain: scrambled only)
//   dmi-pack --directory SOURCE_DIR OUTPUT_DIR   enciphered directory table
//   dmi-pack --unpack INPUT.dmi OUTPUT.sqlite    plain SQLite copy for inspection
//
// SOURCE_DIR holds one folder per table (modelname, familyname, main, ...);
// each file in it is one row, named by its file name without extension, lower
// case. Rows are stored in file-name order.
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/foundation/ADMSQLBufferFilter.h"
#include "core/foundation/ADMSQLiteBridgeFile.h"
#include "core/modelinfo/ADMSecureData.h"

namespace fs = std::filesystem;
using platform::Data;

namespace {

// One source file: its lower-case stem and its unchanged contents.
struct Row {
    std::string name;
    std::string text;
};
struct Table {
    std::string name;
    std::vector<Row> rows;
};

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An empty file counts as success and gives empty data; out keeps its old contents if the file
// cannot be opened.
bool readFile(const fs::path& path, Data& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes beside the target and then renames, so both names are on one filesystem and a reader
// finds either the old file or the new one, not a half-written one.
bool writeFileAtomically(const fs::path& path, const Data& bytes) {
    const fs::path temp = path.string() + ".tmp";
    {
        // The inner block ends the stream's life before the rename, so buffered bytes reach the
        // temporary file first.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

// Reads the whole source tree into memory before anything is written, and gives up at the first
// unreadable file. A folder without files still becomes a table, with no rows. Both builders start
// from this result, so they share its names and order.
bool loadSource(const fs::path& source, std::vector<Table>& tables) {
    std::error_code ec;
    // The error_code form makes a missing path return false here instead of throwing.
    if (!fs::is_directory(source, ec)) {
        std::cerr << "dmi-pack: " << source << " is not a folder\n";
        return false;
    }
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(source))
        if (entry.is_directory()) folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        Table table{lower(folder.filename().string()), {}};
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
        // Directory iteration has no fixed order, so sorting makes the row order repeatable. It
        // compares the names before they are lowered: B.xml comes before a.xml, and the rows are
        // then stored as b, a.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            Data bytes;
            if (!readFile(file, bytes)) {
                std::cerr << "dmi-pack: cannot read " << file << "\n";
                return false;
            }
            // Only the last extension is dropped: QX90.v2.xml becomes qx90.v2. Files that differ
            // only in case or extension give rows of the same name, and nothing here merges them.
            table.rows.push_back({lower(file.stem().string()), std::string(bytes.begin(), bytes.end())});
        }
        tables.push_back(std::move(table));
    }
    return true;
}

// Makes a folder name usable as an SQL identifier, which cannot be bound as a parameter. Inner
// quotes are doubled, so a"b becomes "a""b".
std::string quote(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// SQLite allocates the message, so it has to go back through sqlite3_free, which accepts null.
bool exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::cerr << "dmi-pack: " << (message ? message : "SQL error") << "\n";
        sqlite3_free(message);
        return false;
    }
    return true;
}

// Writes the tables into a new SQLite file. After the first failure ok stays false, so later steps
// are skipped while the statement and the connection are still released.
bool buildDatabase(const std::vector<Table>& tables, const fs::path& path) {
    std::error_code ec;
    // A file left from an earlier run would already hold these tables, and CREATE TABLE would
    // fail.
    fs::remove(path, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::cerr << "dmi-pack: cannot create " << path << "\n";
        // SQLite usually hands out a handle even when opening fails, and it must be closed all the
        // same.
        sqlite3_close(db);
        return false;
    }
    // One transaction covers all tables, which spares a disk sync for each row and leaves nothing
    // committed if a step fails.
    bool ok = exec(db, "PRAGMA journal_mode=DELETE") && exec(db, "BEGIN");
    for (const Table& table : tables) {
        if (!ok) break;
        ok = exec(db, "CREATE TABLE " + quote(table.name) + " (name text, XML text)");
        sqlite3_stmt* insert = nullptr;
        if (ok && sqlite3_prepare_v2(db, ("INSERT INTO " + quote(table.name) + " (name, XML) VALUES (?, ?)").c_str(),
                                     -1, &insert, nullptr) != SQLITE_OK)
            ok = false;
        for (const Row& row : table.rows) {
            if (!ok) break;
            sqlite3_bind_text(insert, 1, row.name.c_str(), -1, SQLITE_TRANSIENT);
            // The length is passed so that a zero byte in the document does not cut it short; the
            // name is bound up to its terminating zero.
            sqlite3_bind_text(insert, 2, row.text.data(), static_cast<int>(row.text.size()), SQLITE_TRANSIENT);
            ok = sqlite3_step(insert) == SQLITE_DONE;
            // A statement has to be reset before new values can be bound for the next row.
            sqlite3_reset(insert);
        }
        // Runs after failures too: finalizing null does nothing, while an open statement would
        // keep sqlite3_close from closing the connection.
        sqlite3_finalize(insert);
    }
    // VACUUM cannot run inside a transaction, so it has to follow COMMIT.
    ok = ok && exec(db, "COMMIT") && exec(db, "VACUUM");
    sqlite3_close(db);
    return ok;
}

// Builds a plain database in a work file next to the output, loads it into memory, scrambles it
// and writes the result. Unpacking goes the other way, so the order of scrambling and compressing
// must stay the same on both sides.
int pack(const fs::path& source, const fs::path& output, bool plain) {
    std::vector<Table> tables;
    if (!loadSource(source, tables)) return 1;
    const fs::path work = output.string() + ".sqlite.tmp";
    if (!buildDatabase(tables, work)) return 1;
    Data bytes;
    // The result is kept until the work file has been removed, so that file goes away whether or
    // not it could be read.
    const bool read = readFile(work, bytes);
    std::error_code ec;
    fs::remove(work, ec);
    if (!read) return 1;
    auto filter = ADMSQLTextBufferFilter::create();
    // Works in place on the whole buffer; unpack passes the same last argument, 0, to undo it.
    filter->processBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    if (plain) return writeFileAtomically(output, bytes) ? 0 : 1;

    const std::string temp = output.string() + ".tmp";
    gzFile gz = gzopen(temp.c_str(), "wb9");
    if (!gz) return 1;
    const bool ok = gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
    // gzclose writes the remaining compressed data, so its result counts as much as that of
    // gzwrite. It stands first in the condition so that the file is closed even after a failed
    // write.
    if (gzclose(gz) != Z_OK || !ok) return 1;
    fs::rename(temp, output, ec);
    return ec ? 1 : 0;
}

// Turns a packed database back into plain SQLite. gzread passes on data without a gzip header
// unchanged, so databases made with --plain can be read here too.
int unpack(const fs::path& input, const fs::path& output) {
    gzFile gz = gzopen(input.c_str(), "rb");
    if (!gz) {
        std::cerr << "dmi-pack: cannot open " << input << "\n";
        return 1;
    }
    Data bytes;
    std::vector<std::uint8_t> chunk(1 << 16);
    int n = 0;
    while ((n = gzread(gz, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
        // Checked after each chunk, so a small file that expands enormously overshoots the limit
        // by one chunk at most. A database of exactly the maximum size is accepted.
        if (static_cast<std::int64_t>(bytes.size()) > kDMMaxUncompressedDatabaseSize) break;
    }
    gzclose(gz);
    if (n < 0 || static_cast<std::int64_t>(bytes.size()) > kDMMaxUncompressedDatabaseSize) {
        std::cerr << "dmi-pack: " << input << " is damaged or too large\n";
        return 1;
    }
    auto filter = ADMSQLTextBufferFilter::create();
    // The direction has to be set before the buffer is processed, or the data would be scrambled a
    // second time.
    filter->setReversed(true);
    filter->processBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    return writeFileAtomically(output, bytes) ? 0 : 1;
}

// The hex form keeps slashes and zero bytes, which enciphered data may contain, out of the file
// name. out is set only on success.
bool encipheredName(const ADMSecureData& secure, const std::string& component, std::string& out) {
    auto enciphered = secure.encryptData(Data(component.begin(), component.end()), kDMCipherTripleDES);
    if (!enciphered) return false;
    out = ADMSecureData::hexString(*enciphered, true);
    return true;
}

// Writes one file per row, with the name under Triple DES and the contents under RC4. Row qx90 of
// table familyname lands in the folder for familyname, under the enciphered qx90. Names are
// enciphered in the lower case that loadSource gives them, so a lookup has to lower its keys as
// well.
int packDirectory(const fs::path& source, const fs::path& output) {
    std::vector<Table> tables;
    if (!loadSource(source, tables)) return 1;
    const ADMSecureData secure;
    std::error_code ec;
    // The error code is not examined; if the folder could not be made, writing the first row into
    // it fails and is reported.
    fs::create_directories(output, ec);
    for (const Table& table : tables) {
        fs::path folder = output;
        // Rows of "main" are addressed by one-component keys: they sit at the top.
        if (table.name != "main") {
            std::string name;
            if (!encipheredName(secure, table.name, name)) return 1;
            folder /= name;
            fs::create_directories(folder, ec);
        }
        for (const Row& row : table.rows) {
            std::string name;
            auto body = secure.encryptData(Data(row.text.begin(), row.text.end()), kDMCipherRC4);
            if (!encipheredName(secure, row.name, name) || !body || !writeFileAtomically(folder / name, *body)) {
                std::cerr << "dmi-pack: cannot write row " << row.name << " of " << table.name << "\n";
                return 1;
            }
        }
    }
    return 0;
}

int usage() {
    std::cerr << "usage: dmi-pack [--plain] SOURCE_DIR OUTPUT.dmi\n"
                 "       dmi-pack --directory SOURCE_DIR OUTPUT_DIR\n"
                 "       dmi-pack --unpack INPUT.dmi OUTPUT.sqlite\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The two-argument form has no option, so a source folder whose name starts with a dash has to
    // be written as ./-name. An empty first argument is fine here, since index 0 of an empty
    // string reads as a zero character.
    if (args.size() == 2 && args[0][0] != '-') return pack(args[0], args[1], false);
    // All the remaining forms take exactly three arguments, which makes the indexing below valid.
    if (args.size() != 3) return usage();
    if (args[0] == "--plain") return pack(args[1], args[2], true);
    if (args[0] == "--directory") return packDirectory(args[1], args[2]);
    if (args[0] == "--unpack") return unpack(args[1], args[2]);
    return usage();
}
