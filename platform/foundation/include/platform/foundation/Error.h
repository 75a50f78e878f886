// platform::Error: a failure with a string domain, an integer code and user info.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

inline constexpr std::string_view kErrorDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view kPlatformErrorDomain = "com.orvane.platform";

class Error {
public:
    Error() = default;
    Error(std::string domain, long long code, Dictionary userInfo = {});
    // Shortcut: userInfo holds only the description.
    static Error withDescription(std::string domain, long long code, std::string description);
    // An error of the POSIX domain for errno value err, with strerror's text and context.
    static Error posix(int err, std::string_view context = {});

    const std::string& domain() const { return domain_; }
    long long code() const { return code_; }
    const Dictionary& userInfo() const { return userInfo_; }
    Dictionary& userInfo() { return userInfo_; }
    // The description from user info, else "<domain> error <code>".
    std::string localizedDescription() const;

    const Error* underlying() const { return underlying_.get(); }
    void setUnderlying(const Error& e) { underlying_ = std::make_shared<Error>(e); }

    // True once a domain has been set; a default Error means "no error".
    explicit operator bool() const { return !domain_.empty(); }

private:
    std::string domain_;
    long long code_ = 0;
    Dictionary userInfo_;
    std::shared_ptr<const Error> underlying_;
};

// Stores e in *out when out is not null. Lets callers write `return fail(error, ...), false;`.
inline void setError(Error* out, Error e) {
    if (out) *out = std::move(e);
}

}  // namespace platform
