// orvane-admin's uninstall verb: removes what the installation's own lists name, and nothing else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace admin {

inline constexpr const char* kReceiptsList = "uninstaller/receipts.lst";  // under the data folder
inline constexpr const char* kFoldersList = "uninstaller/paths.lst";

// True for an entry the walk may take: absolute, not "/", no empty, "." or ".." component.
bool isNormalisedAbsolute(std::string_view path);

// Reads a list: one path per line. Refused (nullopt, reason in *why) unless it is a regular
// file of its own (one link), owned by owner, writable by nobody else, and of sane size.
std::optional<std::vector<std::string>> readList(const std::string& path, uid_t owner, std::string* why);

enum class Removal { Removed, Absent, Kept, Refused };

// Removes the file (or link) at path, walked from rootFd one component at a time without
// crossing any symbolic link. Refused with the reason when a link or a file stands in the way,
// or the entry is a folder.
Removal removeFile(int rootFd, std::string_view path, std::string* why);
// Removes the folder at path when it is empty (Kept when not).
Removal removeFolder(int rootFd, std::string_view path, std::string* why);

// The verb: both lists from <data>/uninstaller, read in full before anything is removed;
// root "" is the system's own root. Logs to 127.0.0.1:port or stderr. 0 when every entry is
// gone or was absent, else 1.
int uninstall(const std::string& root, uid_t listOwner, std::optional<std::uint16_t> port);

}  // namespace admin
