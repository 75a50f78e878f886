// QzSupplyInfoProvider: the genuine-supply record shared by the agents of all users, per
// device serial number the colours of genuine supplies seen and those whose own event is
// still to be swallowed.
//
// Contract:
// - The file lives in a sticky folder every user may write; it is made 0666 without following
//   a link (O_NOFOLLOW, fchmod on the descriptor). A link, a file that is not regular, a
//   malformed record or one over kQzSupplyInfoMaxSize reads as an empty record.
// - The file is opened without blocking (a planted FIFO does not hang the open) and checked
//   with fstat before a byte is read.
// - Every change holds an exclusive flock on the file for the whole read-apply-write: it reads
//   the file again, applies its one change, rewrites the file in place and fsyncs, so the
//   changes of several processes, threads and users add up (each open is its own lock).
// - Reads take a shared flock. A lock another process keeps longer than
//   kQzSupplyInfoLockWait is given up with a log line: a read answers no record, a change is
//   not kept. No lock of the process is held over the file's I/O. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

inline constexpr std::string_view kQzInstalledGenuineSuppliesKey = "Installed Genuine Supplies";
inline constexpr std::string_view kQzCurrentlyInstalledGenuineSuppliesKey = "Currently Installed Genuine Supplies";
inline constexpr std::string_view kQzGenuineSupplyInfoFile = "com.orvane.QzGenuineSupplyInfo.plist";
inline constexpr std::size_t kQzSupplyInfoMaxSize = 256u << 10;  // bytes of the file
inline constexpr std::chrono::milliseconds kQzSupplyInfoLockWait{500};

// "/Library/Application Support/Velstrand/Device Monitor" through platform::paths.
std::string getQzPreferenceFolderPath();

// The record in a file's bytes: a dictionary of dictionaries of string lists; anything else,
// or more than kQzSupplyInfoMaxSize bytes, is the empty record.
platform::Dictionary QzSupplyInfoRecordFromBytes(std::string_view bytes);

class QzSupplyInfoProvider {
public:
    static QzSupplyInfoProvider& sharedSupplyInfoProvider();
    // A provider over another file (tests, tools).
    explicit QzSupplyInfoProvider(std::string path);

    std::optional<std::vector<std::string>> installedSuppliesForDevice(const std::string& serial);
    bool isSupplyInstalled(const std::string& color, const std::string& serial);
    std::optional<std::vector<std::string>> currntlyInstalledSuppliesForDevice(const std::string& serial);
    void trackSupplyInfo(const std::string& color, const std::string& serial);
    void currentlyInstalledSupply(const std::string& color, const std::string& serial);
    void removeCurrentyInstalledSupply(const std::string& color, const std::string& serial);

    const std::string& path() const { return path_; }

private:
    platform::Dictionary read();
    // Opens (making folder and file when asked), locks, re-reads, applies, rewrites; false on
    // a refused file (a link, not regular) or an I/O error, which is logged.
    bool change(const std::function<bool(platform::Dictionary&)>& apply, bool create);

    const std::string path_;
};
