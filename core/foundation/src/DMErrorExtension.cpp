/*
 * Looks up user info and wraps a service error in an error of the caller's domain. The shorter
 * overloads supply an empty user info or a default code and leave the decisions to the full one,
 * where the service error's code determines the final code and what is kept as the underlying
 * error.
 */
#include "core/foundation/DMErrorExtension.h"

// Returns a reference, so a caller that needs the value beyond the error's lifetime must copy it.
const platform::Value& objectForKey(const platform::Error& error, std::string_view key) {
    if (const auto* v = error.userInfo().find(key)) return *v;
    return platform::Value::null();
}

platform::Error com_qz_kpw_functionalErrorWithDomain(std::optional<std::string> domain, long long code,
                                                     const platform::Error* serviceError,
                                                     const platform::Dictionary& userInfo) {
    const std::string wanted = domain ? *domain : std::string(kDMGenericErrorDomain);
    // An error already in the requested domain is returned unchanged, and the caller's code and
    // user info are dropped. This needs an explicit domain; the generic default does not count.
    if (serviceError && *serviceError && domain && serviceError->domain() == *domain) return *serviceError;

    const platform::Error* underlying = nullptr;
    if (serviceError && *serviceError) {
        switch (serviceError->code()) {
            case -3008:
            case -1001:
                // For these two codes the service's code replaces the caller's, and its own
                // underlying error is passed on, leaving out the service error itself.
                code = serviceError->code();
                underlying = serviceError->underlying();
                break;
            case 401:
                // The code is translated, while the original error stays reachable as the
                // underlying one.
                code = -3006;
                underlying = serviceError;
                break;
            default:
                underlying = serviceError;
                break;
        }
    }
    platform::Error result(wanted, code, userInfo);
    if (underlying && *underlying) result.setUnderlying(*underlying);
    return result;
}

platform::Error com_qz_kpw_functionalErrorWithDomain(std::optional<std::string> domain, long long code,
                                                     const platform::Error* serviceError) {
    return com_qz_kpw_functionalErrorWithDomain(std::move(domain), code, serviceError, {});
}

platform::Error com_qz_kpw_functionalErrorWithDomain(std::optional<std::string> domain,
                                                     const platform::Error* serviceError) {
    return com_qz_kpw_functionalErrorWithDomain(std::move(domain), -2002, serviceError, {});
}
