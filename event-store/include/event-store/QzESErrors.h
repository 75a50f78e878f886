// The front's error codes, the error objects offered to users, and their recovery.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class QzDatabaseAccessor;

// Codes of QzEventStoreErrorDomain.
inline constexpr long long QzESErrorInvalidParameter = -999;
inline constexpr long long QzESErrorStoreCorrupted = -998;
inline constexpr long long QzESErrorNoPermission = -997;
inline constexpr long long QzESErrorStoreMissing = -996;
inline constexpr long long QzESErrorEntryNotFound = -995;
inline constexpr long long QzESErrorEventNotUpToDate = -994;
inline constexpr long long QzESErrorDiskFull = -993;
inline constexpr long long QzESErrorQueryFailed = 999;

// Change mask of the "Store Updated" sent after a store was re-created or repaired.
inline constexpr long long QzEventStoreChangeRecreated = 4096;
// A disk with at most this many free bytes is full for the store.
inline constexpr std::uint64_t QzESMinimumFreeSpace = 1'000'000;

// Runs a fixed verb of the administrator tool with administrator rights and answers its
// exit status: 0 done; 126 or 127 when nothing ran (refused, cancelled, tool missing).
// Verbs used: "repair-event-store" and "remove-event-store".
class QzAdministratorRunner {
public:
    virtual ~QzAdministratorRunner() = default;
    virtual int run(std::string_view verb) = 0;
};

// The platform's administrator rights (pkexec and orvane-admin), answering 0, 126 when
// refused, or orvane-admin's failure status. pkexec: an absolute path (tests: a stand-in).
std::shared_ptr<QzAdministratorRunner> QzESPlatformAdministratorRunner(std::string pkexec = "/usr/bin/pkexec");

// What a recovery works on; empty members take the process's own.
struct QzESRecoveryEnvironment {
    std::shared_ptr<QzDatabaseAccessor> accessor;           // null: sharedDBAccessor()
    // null: QzESPlatformAdministratorRunner() when the store is the system's; orvane-admin
    // knows no other, so a store under ORVANE_ROOT or another shared folder gets 127.
    std::shared_ptr<QzAdministratorRunner> administrator;
    std::function<std::optional<std::uint64_t>()> freeSpace;  // null: free bytes of the store's volume
    // Sends "Store Updated" with this user info; null: to all sessions on the bus,
    // object the accessor's program identifier.
    std::function<void(const platform::Dictionary&)> postStoreUpdated;
    std::string resources;                                  // empty: the accessor's resources
};

// Contract of the error objects (errorWithCode):
// - -998, -997, -996 and -993 carry a localized description, recovery suggestion, recovery
//   options (titles) and a QzESRecoveryAttempter over env; -995, -999 and -994 only a plain
//   description; any other code (999) nothing but its domain and code.
// - Texts come from the English "Localizable" table of the resources; a key missing from it
//   shows the key; "/Users/Shared" in a text shows the shared folder of this system.
platform::Error QzESErrorWithCode(long long code, QzESRecoveryEnvironment env = {});
std::string QzESLocalizedString(std::string_view key, const std::string& resources = {});

// Contract:
// - Option indexes: 0 or 1000 is the first option, 1 or 1001 the second; others answer NO.
// - -998: try again reopens an existing file; create removes the three files (as
//   administrator with "remove-event-store" when this user cannot), creates the store from
//   the default classes (after "repair-event-store" when the first try fails) and
//   re-initialises it. -997: repair runs "repair-event-store", announces it and reopens;
//   the first option reopens an existing file. -996: try again answers whether the file is
//   there (reopened); create creates, repairing first when the creation is refused
//   (513, 258). -993: YES when more than 1 MB is free on the store's volume.
// - A successful -998 or -996 recovery sends "Store Updated" with mask 4096.
// - Runs on the presenting thread; the accessor takes its lock itself.
class QzESRecoveryAttempter : public platform::ErrorRecoveryAttempter {
public:
    explicit QzESRecoveryAttempter(QzESRecoveryEnvironment env) : env_(std::move(env)) {}
    bool attemptRecovery(const platform::Error& error, long long optionIndex) override;

    bool handleStoreCorruptError(long long optionIndex);
    bool handlePermissionError(long long optionIndex);
    bool handleMissingStoreError(long long optionIndex);
    bool handleDiskFullError(long long optionIndex);
    // The administrator repair: 0 when it ran.
    int authenticateUser();

private:
    std::shared_ptr<QzDatabaseAccessor> accessor() const;
    int runAdministrator(std::string_view verb);
    void announceRecreated();
    QzESRecoveryEnvironment env_;
};

// Contract (the store errors for platform errors of the store layer):
// - "disk full" is at most 1 MB free (or unknown) on the store's volume; "missing" is no
//   store file; "not writable" is the accessor's isStoreWritable() failing.
// - 256: -997 when not writable, else -993 when the disk is full, else none. 19, 778: -993
//   when the disk is full, else none. 260, 134030: -996 when missing, else -997 when the
//   underlying error is 513 or not writable, else -993 when full, else -998. 259: -998.
//   Any other: not writable gives the accessor's handleError and -997; else missing -996;
//   else full -993; else the accessor's handleError: -998 when it answers YES, none when a
//   corrupted store was reloaded (NO).
// - QzESStoreError: -996 when missing, -997 when not writable, none when the file fits the
//   model, else the mapping of the compatibility check's error.
std::optional<platform::Error> QzESGenerateError(const platform::Error& error, const QzESRecoveryEnvironment& env = {});
std::optional<platform::Error> QzESStoreError(const QzESRecoveryEnvironment& env = {});

// Free bytes for unprivileged users on the volume that holds path; nullopt when unknown.
std::optional<std::uint64_t> QzESAvailableSpace(const std::string& path);
