// platform::security::SecretString: a password held in memory that is wiped when it goes.
#pragma once

#include <string.h>

#include <string>
#include <string_view>

namespace platform::security {

// Owns its bytes and overwrites them on destruction, assignment and clear(), so a
// password read from the store does not linger in freed memory. Never logged or printed.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view s) : s_(s) {}
    SecretString(const SecretString& o) : s_(o.s_) {}
    SecretString(SecretString&& o) noexcept : s_(o.s_) { o.clear(); }
    SecretString& operator=(const SecretString& o) {
        if (this != &o) {
            clear();
            s_ = o.s_;
        }
        return *this;
    }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) {
            clear();
            s_ = o.s_;
            o.clear();
        }
        return *this;
    }
    ~SecretString() { clear(); }

    std::string_view view() const { return s_; }
    const char* c_str() const { return s_.c_str(); }
    bool empty() const { return s_.empty(); }
    void clear() {
        // The whole capacity: a shorter value may have left older bytes behind it.
        if (s_.capacity() > 0) ::explicit_bzero(s_.data(), s_.capacity());
        s_.clear();
    }
    friend bool operator==(const SecretString& a, const SecretString& b) { return a.s_ == b.s_; }

private:
    std::string s_;
};

}  // namespace platform::security
