// URL builder.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// "scheme://host/path?k=v&k2=v2" with host, path, keys and values URI-encoded
// (com_qz_kpw_stringByEncodingToURLNotation, so "/" in the path is encoded too);
// no "?" for no or empty parameters. nullopt when scheme, host or path is missing
// or the result does not parse as a URI.
std::optional<std::string> com_qz_kpw_URLWithScheme(const std::string* scheme, const std::string* host,
                                                    const std::string* path,
                                                    const platform::Dictionary* parameters = nullptr);

DM_EXPORT_END
