/*
 * Turns low-level store errors into errors a user can act on, then carries out the action chosen.
 * QzESGenerateError and QzESStoreError look at the store file, its writability and the free space
 * to pick a code. QzESErrorWithCode adds localized texts, the options and a QzESRecoveryAttempter,
 * which later receives the error with an option index and reopens, repairs or re-creates the
 * store. The accessor, free-space, administrator and announcement members of
 * QzESRecoveryEnvironment take precedence over the system's own wherever they are set.
 */
#include "event-store/QzESErrors.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>

#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzEventStore_ActivityLogger.h"
#include "event-store/QzStoreErrors.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringTable.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/security/AdministratorRights.h"

namespace {

// The folder as it is spelled in the localized texts; QzESLocalizedString swaps it for the folder
// in use.
constexpr std::string_view kUsersSharedMark = "/Users/Shared";

std::string defaultResources() { return platform::paths::data() + "/event-store/Resources"; }

bool diskFull(const QzESRecoveryEnvironment& env);
std::shared_ptr<QzDatabaseAccessor> accessorOf(const QzESRecoveryEnvironment& env);

// Two numberings are accepted, one from 0 and one from 1000, so 1 and 1001 both mean the second
// option. Any other index matches neither function.
bool firstOption(long long index) { return index == 0 || index == 1000; }
bool secondOption(long long index) { return index == 1 || index == 1001; }

// lstat does not follow links, so a symbolic link at the path counts as existing even when its
// target is gone. Any failure of the call, including a folder that may not be searched, reads as
// absent.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether a failed creation was refused for rights or a name it could not make.
bool refusedCreation(const platform::Error& e) {
    // The walk begins with the error itself and goes down the whole chain, because the refusal may
    // be wrapped in a more general error.
    for (const platform::Error* p = &e; p; p = p->underlying()) {
        if (p->domain() == kQzCocoaErrorDomain && (p->code() == QzStoreErrorWriteNoPermission || p->code() == 258))
            return true;
    }
    return false;
}

// Holds string table keys, not display text; QzESErrorWithCode looks each one up.
struct Texts {
    std::string_view description, suggestion;
    std::vector<std::string_view> options;
};

// The position in the option list is a contract with the handle... methods: entry 0 is what
// firstOption recognises and entry 1 what secondOption does. Reordering a list changes what a
// choice does. A code without texts gives nullopt and so gets no recovery.
std::optional<Texts> textsFor(long long code) {
    switch (code) {
    case QzESErrorStoreCorrupted:
        return Texts{kErrorDescForCorruptedStore, kRecoverySuggesstionForMissingStore, {kTryAgain, kCreate}};
    case QzESErrorNoPermission:
        return Texts{kErrorDescForFilePermission, kRecoverySuggestionForFilePermission, {kTryAgain, kRepairPermission}};
    case QzESErrorStoreMissing:
        return Texts{kErrorDescForMissingStore, kRecoverySuggesstionForMissingStore, {kTryAgain, kCreate}};
    case QzESErrorDiskFull:
        return Texts{kErrorDescForDiskFull, kRecoverySuggestionForDiskFull, {kTryAgain}};
    default:
        return std::nullopt;
    }
}

}  // namespace

// Looks the key up in the English table of the given resources folder, or of the default one when
// the argument is empty, then puts the real shared folder into the text.
std::string QzESLocalizedString(std::string_view key, const std::string& resources) {
    const auto table = platform::StringTable::load(resources.empty() ? defaultResources() : resources, "Localizable", {"en"});
    std::string text = table.text(key);
    const std::string shared = platform::paths::usersShared();
    // The search resumes behind the inserted path, since that path may itself contain the mark.
    // With "/r/Users/Shared" (15 characters) inserted at 10 the next search starts at 25; starting
    // again at 10 would find the same mark forever.
    for (std::size_t at = text.find(kUsersSharedMark); at != std::string::npos;
         at = text.find(kUsersSharedMark, at + shared.size())) {
        text.replace(at, kUsersSharedMark.size(), shared);
    }
    return text;
}

// Three kinds of error come out. Entry-not-found and invalid-parameter codes get a fixed
// description, codes known to textsFor get localized texts with recovery, and any other code
// carries only domain and number.
platform::Error QzESErrorWithCode(long long code, QzESRecoveryEnvironment env) {
    platform::Error error(std::string(QzEventStoreErrorDomain), code);
    auto describe = [&](std::string text) { error.userInfo().set(std::string(platform::kErrorDescriptionKey), std::move(text)); };
    if (code == QzESErrorEntryNotFound) {
        describe(std::string(kEntryNotFoundInStore));
    } else if (code == QzESErrorInvalidParameter || code == QzESErrorEventNotUpToDate) {
        describe(std::string(kInvalidParameter));
    } else if (auto texts = textsFor(code)) {
        std::string resources = env.resources;
        // An explicit folder wins over the accessor's; if both are empty, QzESLocalizedString
        // falls back to the default folder.
        if (resources.empty() && env.accessor) resources = env.accessor->configuration().resources;
        describe(QzESLocalizedString(texts->description, resources));
        error.userInfo().set(std::string(platform::kErrorRecoverySuggestionKey),
                             QzESLocalizedString(texts->suggestion, resources));
        platform::Array options;
        for (std::string_view key : texts->options) options.emplace_back(QzESLocalizedString(key, resources));
        error.userInfo().set(std::string(platform::kErrorRecoveryOptionsKey), platform::Value(std::move(options)));
        // The environment is moved only now, when nothing below reads it again. The attempter
        // thereby shares ownership of the accessor in it and works on the same store when the user
        // answers later.
        error.setRecoveryAttempter(std::make_shared<QzESRecoveryAttempter>(std::move(env)));
    }
    return error;
}

// Counts the blocks open to unprivileged users, so space reserved for root is left out. Both
// factors are widened before multiplying: 25600 blocks of 4096 bytes give 104857600. A failed call
// gives nullopt, which diskFull takes as full.
std::optional<std::uint64_t> QzESAvailableSpace(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
}

// --- Administrator rights ---

namespace {

// Reports results like a process exit status: 0 for success, 126 when the rights were refused, 127
// for a verb it does not know, otherwise the tool's own code.
class PlatformAdministratorRunner : public QzAdministratorRunner {
public:
    explicit PlatformAdministratorRunner(std::string pkexec) : pkexec_(std::move(pkexec)) {}
    int run(std::string_view verb) override {
        using platform::security::AdministratorRights;
        AdministratorRights::Verb v;
        if (verb == platform::security::kRepairEventStoreVerb) v = AdministratorRights::Verb::RepairEventStore;
        else if (verb == platform::security::kRemoveEventStoreVerb) v = AdministratorRights::Verb::RemoveEventStore;
        else return 127;
        platform::Error error;
        if (AdministratorRights::run(v, &error, pkexec_)) return 0;
        std::fprintf(stderr, "event store: orvane-admin %s: %s\n", std::string(verb).c_str(),
                     error.localizedDescription().c_str());
        if (error.code() == platform::security::kAdministratorRightsRefusedError) return 126;
        // Only 1 to 255 pass through unchanged. Codes such as 0, -1 or 300 become 1, so a failure
        // cannot be mistaken for success.
        return error.code() > 0 && error.code() < 256 ? static_cast<int>(error.code()) : 1;
    }

private:
    std::string pkexec_;
};

}  // namespace

std::shared_ptr<QzAdministratorRunner> QzESPlatformAdministratorRunner(std::string pkexec) {
    return std::make_shared<PlatformAdministratorRunner>(std::move(pkexec));
}

// --- Recovery ---

std::shared_ptr<QzDatabaseAccessor> QzESRecoveryAttempter::accessor() const { return accessorOf(env_); }

// Codes have this meaning only within the event store's domain, so errors of other domains are
// turned away before the switch. True tells the caller that the chosen handler succeeded.
bool QzESRecoveryAttempter::attemptRecovery(const platform::Error& error, long long optionIndex) {
    if (error.domain() != QzEventStoreErrorDomain) return false;
    QzEventStore_ActivityLogger::WriteNSStringToLog("Recovering from event store error %d with option %d",
                                                    {error.code(), optionIndex});
    switch (error.code()) {
    case QzESErrorStoreCorrupted: return handleStoreCorruptError(optionIndex);
    case QzESErrorNoPermission: return handlePermissionError(optionIndex);
    case QzESErrorStoreMissing: return handleMissingStoreError(optionIndex);
    case QzESErrorDiskFull: return handleDiskFullError(optionIndex);
    default: return false;
    }
}

int QzESRecoveryAttempter::runAdministrator(std::string_view verb) {
    // The administrator tool's verbs are fixed; nothing here names a path or a command.
    QzEventStore_ActivityLogger::WriteNSStringToLog("Asking for administrator rights: %@", {std::string(verb)});
    // A runner in the environment is used as it is, without the check below that the store is the
    // system's.
    if (env_.administrator) return env_.administrator->run(verb);
    // Under pkexec the tool sees no ORVANE_ROOT and works on the system's store only.
    auto store = accessor();
    const char* root = std::getenv("ORVANE_ROOT");
    const std::string shared = store ? store->configuration().usersShared : std::string();
    // Started for a store elsewhere, the tool would change the system's store and leave the
    // failing one as it was. An empty shared folder in the configuration does not count as
    // different.
    if (!store || (root && *root) || (!shared.empty() && shared != platform::paths::usersShared())) {
        std::fprintf(stderr, "event store: orvane-admin %s not run: the store is not the system's\n",
                     std::string(verb).c_str());
        return 127;
    }
    int status = QzESPlatformAdministratorRunner()->run(verb);
    QzEventStore_ActivityLogger::WriteNSStringToLog("Administrator tool %@ ended with status %d", {std::string(verb), status});
    return status;
}

// Passes on the tool's status, so 0 is the success value here, not true.
int QzESRecoveryAttempter::authenticateUser() { return runAdministrator(platform::security::kRepairEventStoreVerb); }

// Called only after createNewStore succeeded. The dictionary names no event, which makes
// QzESLocalNoticesFor deliver it as one notice about the whole store. A failed post is just
// logged, since the new store already exists.
void QzESRecoveryAttempter::announceRecreated() {
    auto store = accessor();
    platform::Dictionary info;
    info.set(std::string(QzEventStoreModifierUserName), store ? store->configuration().userName : std::string());
    info.set(std::string(QzEventStoreChangeKey), platform::Value(QzEventStoreChangeRecreated));
    if (env_.postStoreUpdated) {
        env_.postStoreUpdated(info);
        return;
    }
    platform::Error e;
    const std::string object = store ? store->configuration().programIdentifier : std::string();
    if (!platform::DistributedNotificationCenter::defaultCenter().post(
            kStoreUpdated, object, info,
            platform::DistributedNotificationCenter::kPostToAllSessions |
                platform::DistributedNotificationCenter::kDeliverImmediately,
            &e)) {
        std::fprintf(stderr, "event store: \"%s\" not sent: %s\n", std::string(kStoreUpdated).c_str(),
                     e.localizedDescription().c_str());
    }
}

// The first option reopens the file that is there, for instance after it was restored; the second
// discards it and starts an empty store.
bool QzESRecoveryAttempter::handleStoreCorruptError(long long optionIndex) {
    auto store = accessor();
    if (!store) return false;
    if (firstOption(optionIndex)) {
        if (!fileExists(store->storePath())) return false;
        bool open = store->updateStoreWithPath(store->storePath());
        // Runs whether or not the reopening worked; the caller still gets the result of
        // updateStoreWithPath.
        store->initializeContext();
        return open;
    }
    if (!secondOption(optionIndex)) return false;
    // A failed removal stops the recovery only if the file is still there and the administrator
    // tool fails too. If no file is left, creation goes ahead.
    if (!store->removeCorruptedStore()) {
        // Another user's files in the sticky folder: only an administrator removes them.
        if (fileExists(store->storePath()) &&
            runAdministrator(platform::security::kRemoveEventStoreVerb) != 0)
            return false;
    }
    bool created = store->createNewStore();
    if (!created) {
        // The repair's status is not looked at, because the second createNewStore shows whether it
        // helped.
        authenticateUser();
        created = store->createNewStore();
    }
    store->initializeContext();
    if (created) announceRecreated();
    return created;
}

// Only the second option asks for administrator rights. Every other index is a plain retry, which
// needs the file to be present.
bool QzESRecoveryAttempter::handlePermissionError(long long optionIndex) {
    auto store = accessor();
    if (!store) return false;
    if (secondOption(optionIndex)) {
        // A refused or failed repair ends here, before permissions are corrected or the store is
        // reopened.
        if (authenticateUser() != 0) return false;
        store->correctPermission();
        return store->updateStoreWithPath(store->storePath());
    }
    if (!fileExists(store->storePath())) return false;
    return store->updateStoreWithPath(store->storePath());
}

bool QzESRecoveryAttempter::handleMissingStoreError(long long optionIndex) {
    auto store = accessor();
    if (!store) return false;
    if (firstOption(optionIndex)) {
        // The first option creates nothing: it succeeds only when the file has come back in the
        // meantime.
        if (!fileExists(store->storePath())) return false;
        store->updateStoreWithPath(store->storePath());
        return true;
    }
    if (!secondOption(optionIndex)) return false;
    platform::Error error;
    bool created = store->createNewStore(&error);
    // Administrator rights are requested only when the error chain shows a refusal. Any other
    // failure is returned without bothering the user for a password.
    if (!created && refusedCreation(error)) {
        authenticateUser();
        created = store->createNewStore();
    }
    if (created) announceRecreated();
    return created;
}

// There is just the one option, to try again, so the index plays no part and success means that
// enough space is free now.
bool QzESRecoveryAttempter::handleDiskFullError(long long) { return !diskFull(env_); }

// --- Platform errors to store errors ---

namespace {

// May return null when neither the environment nor the process has an accessor, so each caller
// tests the result.
std::shared_ptr<QzDatabaseAccessor> accessorOf(const QzESRecoveryEnvironment& env) {
    return env.accessor ? env.accessor : QzDatabaseAccessor::sharedDBAccessor();
}

// Without an accessor: the reason its resources gave, which is no damage of the store and
// offers no re-creation; only an unknown reason keeps the corrupted store's error.
platform::Error noStoreError(const QzESRecoveryEnvironment& env) {
    std::optional<platform::Error> why = env.accessor ? std::nullopt : QzDatabaseAccessor::sharedBuildError();
    if (!why) return QzESErrorWithCode(QzESErrorStoreCorrupted, env);
    platform::Error error = platform::Error::withDescription(std::string(QzEventStoreErrorDomain), why->code(),
                                                             "The event store cannot be opened: " +
                                                                 why->localizedDescription());
    // The original reason stays reachable through the chain, beside the wrapped description.
    error.setUnderlying(*why);
    return error;
}

// Starts one level below the error, unlike refusedCreation, and compares codes without their
// domains.
bool hasUnderlying(const platform::Error& e, long long code) {
    for (const platform::Error* p = e.underlying(); p; p = p->underlying())
        if (p->code() == code) return true;
    return false;
}

// Errs on the side of full: a measurement that failed or could not be made counts as no space. The
// limit is inclusive, so exactly QzESMinimumFreeSpace bytes is still full.
bool diskFull(const QzESRecoveryEnvironment& env) {
    std::optional<std::uint64_t> free;
    if (env.freeSpace) {
        free = env.freeSpace();
    } else if (auto store = accessorOf(env)) {
        free = QzESAvailableSpace(store->configuration().usersShared);
    }
    return !free || *free <= QzESMinimumFreeSpace;
}

}  // namespace

// Maps a store error to the one the user should see; nullopt means there is nothing to show. The
// order of the tests decides between causes that hold together: in the general part at the end, an
// unwritable store is reported before a missing file, and a missing file before a full disk.
std::optional<platform::Error> QzESGenerateError(const platform::Error& error, const QzESRecoveryEnvironment& env) {
    auto store = accessorOf(env);
    if (!store) return noStoreError(env);
    auto make = [&](long long code) { return std::optional<platform::Error>(QzESErrorWithCode(code, env)); };
    const long long code = error.code();
    const bool missing = !fileExists(store->storePath());
    QzEventStore_ActivityLogger::WriteNSStringToLog("Store error %d: %@", {code, error.localizedDescription()});
    if (code == QzStoreErrorPermission && !store->isStoreWritable()) return make(QzESErrorNoPermission);
    // These codes alone do not prove a broken store, so they surface only when the disk really is
    // full.
    if (code == QzStoreErrorPermission || code == QzStoreErrorConstraint || code == QzStoreErrorDiskFull)
        return diskFull(env) ? make(QzESErrorDiskFull) : std::nullopt;
    // The code is checked against the disk. If the file does exist, the store is writable and
    // space is free, the only explanation left is a corrupted store.
    if (code == QzStoreErrorFileMissing || code == QzStoreErrorSaveFileMissing) {
        if (missing) return make(QzESErrorStoreMissing);
        if (hasUnderlying(error, QzStoreErrorWriteNoPermission) || !store->isStoreWritable())
            return make(QzESErrorNoPermission);
        return make(diskFull(env) ? QzESErrorDiskFull : QzESErrorStoreCorrupted);
    }
    if (code == QzStoreErrorFileCorrupt) return make(QzESErrorStoreCorrupted);
    if (!store->isStoreWritable()) {
        // Called for its effect alone; the missing write access already settles the answer.
        store->handleError(code);
        return make(QzESErrorNoPermission);
    }
    if (missing) return make(QzESErrorStoreMissing);
    if (diskFull(env)) return make(QzESErrorDiskFull);
    // With rights, file and space all in order, handleError decides whether the error counts as
    // corruption or is dropped.
    return store->handleError(code) ? make(QzESErrorStoreCorrupted) : std::nullopt;
}

// Checks the store without a prior error, cheapest facts first: the file, then write access, then
// the metadata. Nullopt means all three passed; a metadata failure is classified by
// QzESGenerateError like any other store error.
std::optional<platform::Error> QzESStoreError(const QzESRecoveryEnvironment& env) {
    auto store = accessorOf(env);
    if (!store) return noStoreError(env);
    if (!fileExists(store->storePath())) return QzESErrorWithCode(QzESErrorStoreMissing, env);
    if (!store->isStoreWritable()) return QzESErrorWithCode(QzESErrorNoPermission, env);
    platform::Error check;
    if (store->isStoreMetaDataCompatibleError(&check)) return std::nullopt;
    return QzESGenerateError(check, env);
}
