// platform::Error.
#include "platform/foundation/Error.h"

#include <cstring>

namespace platform {

Error::Error(std::string domain, long long code, Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

Error Error::withDescription(std::string domain, long long code, std::string description) {
    Dictionary info;
    info.set(std::string(kErrorDescriptionKey), Value(std::move(description)));
    return Error(std::move(domain), code, std::move(info));
}

Error Error::posix(int err, std::string_view context) {
    char buf[256];
    // The returned pointer is used rather than buf, because this form of strerror_r may return its
    // own static text and leave buf untouched. Context "open" with ENOENT gives "open: No such
    // file or directory".
    const char* text = strerror_r(err, buf, sizeof buf);
    std::string description = context.empty() ? std::string(text)
                                              : std::string(context) + ": " + text;
    return withDescription(std::string(kPOSIXErrorDomain), err, std::move(description));
}

// Falls back to domain and code when the description is missing or is not a string: domain "net"
// with code 5 gives "net error 5".
std::string Error::localizedDescription() const {
    if (const Value* d = userInfo_.find(kErrorDescriptionKey))
        if (const std::string* s = d->string()) return *s;
    return domain_ + " error " + std::to_string(code_);
}

}  // namespace platform
