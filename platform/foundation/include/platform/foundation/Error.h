// platform::Error: a failure with a string domain, an integer code and user info.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

inline constexpr std::string_view kErrorDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view kPlatformErrorDomain = "com.orvane.platform";
// A text telling the user what the recovery options do, and the option titles (an array).
inline constexpr std::string_view kErrorRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";
inline constexpr std::string_view kErrorRecoveryOptionsKey = "NSLocalizedRecoveryOptions";

class Error;

// Runs the recovery option the user chose for an error; answers whether it recovered.
// The index is the one the presenter passes for the chosen option.
class ErrorRecoveryAttempter {
public:
    virtual ~ErrorRecoveryAttempter() = default;
    virtual bool attemptRecovery(const Error& error, long long optionIndex) = 0;
};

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

    // The object that carries out the recovery options, or null; copies share it.
    const std::shared_ptr<ErrorRecoveryAttempter>& recoveryAttempter() const { return recoveryAttempter_; }
    void setRecoveryAttempter(std::shared_ptr<ErrorRecoveryAttempter> a) { recoveryAttempter_ = std::move(a); }

    // True once a domain has been set; a default Error means "no error".
    explicit operator bool() const { return !domain_.empty(); }

private:
    std::string domain_;
    long long code_ = 0;
    Dictionary userInfo_;
    std::shared_ptr<const Error> underlying_;
    std::shared_ptr<ErrorRecoveryAttempter> recoveryAttempter_;
};

// Stores e in *out when out is not null. Lets callers write `return fail(error, ...), false;`.
inline void setError(Error* out, Error e) {
    if (out) *out = std::move(e);
}

}  // namespace platform
