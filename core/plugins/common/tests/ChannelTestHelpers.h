// Small pieces of the device plug-ins' channel tests: the peer end of a stream, and the
// fields of a channel's error dictionary.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Value.h"

// Everything the peer sends until it closes.
inline std::string drain(int fd) {
    std::string all;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    return all;
}

inline void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The error's code, 0 without one.
inline std::int64_t codeOf(const platform::Dictionary& e) {
    return e.find(kDMErrorCode) ? e.find(kDMErrorCode)->toInt() : 0;
}
// The bytes the failed transfer moved, -1 when the error does not say.
inline std::int64_t movedOf(const platform::Dictionary& e) {
    return e.find(kDMDataChannelProcessedDataLength) ? e.find(kDMDataChannelProcessedDataLength)->toInt() : -1;
}
