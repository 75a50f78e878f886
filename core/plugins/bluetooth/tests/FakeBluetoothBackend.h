// A scripted BluetoothBackend: SDP answers per address, and connections that are one end of
// a socket pair whose other end the test holds.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "core/plugins/bluetooth/BluetoothBackend.h"

// One mutex guards all the state, because the test and the code under test may call from different
// threads. For each connection the caller gets one end of the pair and the fake keeps the other.
class FakeBluetoothBackend : public BluetoothBackend {
public:
    struct Connect {
        std::string address;
        int channel;
    };

    ~FakeBluetoothBackend() override {
        // Closes the printer's ends only; the ends returned by connect belong to its caller.
        for (int fd : peers_) ::close(fd);
    }

    void setRecord(const std::string& address, BluetoothServiceRecord record) {
        std::lock_guard lock(mutex_);
        records_[address] = std::move(record);
    }
    // Connections fail with this errno from now on (0: they work).
    void setConnectError(int error) {
        std::lock_guard lock(mutex_);
        connectError_ = error;
    }

    std::optional<BluetoothServiceRecord> serviceRecord(const std::string& address, std::uint16_t profile,
                                                        double) override {
        std::lock_guard lock(mutex_);
        // Noted before the lookup, so questions without an answer are listed too. The profile does
        // not affect which record is returned.
        profilesAsked_.push_back(profile);
        auto it = records_.find(address);
        if (it == records_.end()) return std::nullopt;
        return it->second;
    }

    int connect(const std::string& address, int channel, double, const std::function<bool()>&) override {
        std::lock_guard lock(mutex_);
        // Failed attempts are listed as well but get no peer. After one failure and one success,
        // connects() has two entries while the working connection is peer(0).
        connects_.push_back({address, channel});
        if (connectError_) {
            errno = connectError_;
            return -1;
        }
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
        peers_.push_back(fds[1]);
        changed_.notify_all();
        return fds[0];
    }

    // The printer's end of the n-th connection, once it was made (-1 after 20 s).
    int peer(std::size_t n = 0) {
        std::unique_lock lock(mutex_);
        // The wait releases the mutex, so connect can add a peer meanwhile. A connection made
        // earlier satisfies the condition at once.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return peers_.size() > n; });
        // The descriptor stays owned by the fake, which closes it at the end; a test that closed
        // it too would close it twice.
        return peers_.size() > n ? peers_[n] : -1;
    }
    std::vector<Connect> connects() {
        std::lock_guard lock(mutex_);
        return connects_;
    }
    std::vector<std::uint16_t> profilesAsked() {
        std::lock_guard lock(mutex_);
        return profilesAsked_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, BluetoothServiceRecord> records_;
    std::vector<Connect> connects_;
    std::vector<std::uint16_t> profilesAsked_;
    std::vector<int> peers_;
    int connectError_ = 0;
};
