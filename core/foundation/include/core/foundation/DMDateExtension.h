// Date extensions.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The date as "yyyy-MM-dd'T'HH:mm:ssZZZZZ" (e.g. "2026-12-19T03:20:08+01:00", or a
// trailing "Z" at offset zero) in the time zone given as seconds east of UTC;
// nullopt uses the system time zone at that date.
std::string com_qz_kpw_dateDescriptionWithTimeZone(const platform::Date& date,
                                                   std::optional<long> gmtOffsetSeconds = std::nullopt);

DM_EXPORT_END
