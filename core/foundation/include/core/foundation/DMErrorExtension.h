// Error extensions: dictionary-style access and the functional-error constructors.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <string>

#include "platform/foundation/Error.h"

inline constexpr std::string_view kDMGenericErrorDomain = "DMGenericErrorDomain";

// The user-information entry under key, so an error reads like an error dictionary.
const platform::Value& objectForKey(const platform::Error& error, std::string_view key);

// A service error of the requested domain is returned unchanged. Otherwise the code
// comes from the service error: -3008 and -1001 keep themselves (underlying: the
// service error's own underlying error), 401 becomes -3006 (underlying: the service
// error), others keep the requested code (underlying: the service error). The domain
// defaults to kDMGenericErrorDomain.
platform::Error com_qz_kpw_functionalErrorWithDomain(std::optional<std::string> domain, long long code,
                                                     const platform::Error* serviceError,
                                                     const platform::Dictionary& userInfo);
platform::Error com_qz_kpw_functionalErrorWithDomain(std::optional<std::string> domain, long long code,
                                                     const platform::Error* serviceError);
// Code -2002.
platform::Error com_qz_kpw_functionalErrorWithDomain(std::optional<std::string> domain,
                                                     const platform::Error* serviceError);

DM_EXPORT_END
