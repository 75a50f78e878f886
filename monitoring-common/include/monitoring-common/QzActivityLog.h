// QzActivityLog: one program log of time-stamped records, appended only when its file exists
// already. Each named logger class (the agent's, the event store's) keeps an instance of its
// own, so a process that links several writes each to its own file.
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

// Contract:
// - initLogFileAtPath fixes the log's descriptor at its first call with a non-empty path: the
//   path is a logical one mapped through platform::paths::map ("~" is the home folder); the
//   file is opened for appending, never created and never followed through a symbolic link;
//   anything but a regular file gives -1. Later calls return the kept descriptor unchanged.
// - A record is "\n" + "yyyy-MM-dd HH:mm:ss +0000" (UTC) + ": " + text + "\n", written with
//   one write(2), so concurrent records never interleave. Writes before a descriptor is
//   kept, and write errors, are dropped. The descriptor is never closed.
class QzActivityLog {
public:
    QzActivityLog() = default;
    QzActivityLog(const QzActivityLog&) = delete;
    QzActivityLog& operator=(const QzActivityLog&) = delete;

    int initLogFileAtPath(std::string_view path);
    void write(std::string_view utf8Text);
    // format is a constant of the caller (%@ and printf conversions, platform::formatText);
    // null logs "<Empty>"; "%20" in it prints as itself. Text that is not UTF-8 is dropped.
    void writeFormat(const char* format, const std::vector<platform::Value>& args);
    // The value's plain text (strings as they are, else their description).
    void writeObject(const platform::Value& object);
    int descriptor();

private:
    std::mutex lock_;
    int fd_ = -1;
    bool fixed_ = false;
};
