// event-class-store-pack: builds the read-only store of default event classes from a
// property list of classes. Usage: event-class-store-pack RESOURCES CLASSES.plist OUTPUT
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStoreModel.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Returns the exit status 1, so main can report a problem and leave in one statement.
int fail(const std::string& what) {
    std::fprintf(stderr, "event-class-store-pack: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: event-class-store-pack RESOURCES CLASSES.plist OUTPUT");
    platform::Error error;
    auto model = QzStoreModel::load(argv[1], kQzCurrentModelName, &error);
    if (!model) return fail(error.localizedDescription());
    auto plist = platform::PropertyList::readFile(argv[2], &error);
    if (!plist) return fail(error.localizedDescription());
    const platform::Array* classes = (*plist)["EventClasses"].array();
    if (!classes || classes->empty()) return fail(std::string(argv[2]) + ": no EventClasses array");

    std::string output = argv[3];
    // The store is built beside its destination and renamed at the end, so a failed build leaves
    // an existing output as it was. A leftover temporary file goes first, since opening it would
    // bring its old tables along.
    std::string tmp = output + ".tmp";
    ::unlink(tmp.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return fail("cannot create " + tmp);
    // Schema and rows share one transaction. From here ok carries the first failure along, and the
    // later database steps are skipped once it is false.
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK && model->createSchema(db, &error);
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO \"QzEventClass\" (\"eventClassID\", \"eventHandler\", \"eventSeverity\", "
                                  "\"totalStates\") VALUES (?, ?, ?, ?)",
                                  -1, &st, nullptr) == SQLITE_OK;
    std::string problem;
    for (std::size_t i = 0; ok && i < classes->size(); ++i) {
        const platform::Value& c = (*classes)[i];
        const std::string* id = c[kEventClassID].string();
        const std::string* handler = c[kEventHandler].string();
        const platform::Value& severity = c[kEventSeverity];
        const platform::Value& states = c[kEventTotalStates];
        // An empty handler passes, a missing one does not. Severity must be 0 to 4 and the state
        // count at least 1, so severity 5 or 0 states ends the whole run, naming the class by its
        // zero-based index.
        if (!id || id->empty() || !handler || !severity.isInteger() || !states.isInteger() || states.toInt() < 1 ||
            severity.toInt() < 0 || severity.toInt() > 4) {
            problem = "class " + std::to_string(i) + " lacks a valid identifier, handler, severity or state count";
            ok = false;
            break;
        }
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the call.
        sqlite3_bind_text(st, 1, id->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, handler->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, severity.toInt());
        sqlite3_bind_int64(st, 4, states.toInt());
        if (sqlite3_step(st) != SQLITE_DONE) {
            problem = *id + ": " + sqlite3_errmsg(db);
            ok = false;
        }
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(st);
    }
    // Finalized before the close, because sqlite3_close refuses a connection with open statements.
    // A null statement, left when preparing failed, is a no-op here.
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The message belongs to the connection, so it has to be copied before the close.
    if (!ok && problem.empty()) problem = sqlite3_errmsg(db);
    sqlite3_close(db);
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(std::string(argv[2]) + ": " + problem);
    }
    if (std::rename(tmp.c_str(), output.c_str()) != 0) return fail("cannot write " + output);
    return 0;
}
