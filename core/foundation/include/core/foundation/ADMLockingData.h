// ADMLockingData: the record a cross-process lock holder keeps in its segment.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The record is the archive (platform::archive) of {"date": <date>, "context": "<pid>"}:
// the moment the holder took the lock and its process identifier as decimal text.
// Every process using the lock reads and writes this same form.
class ADMLockingData {
public:
    // Both values are kept only when both are given; otherwise the record is empty.
    [[nodiscard]] static std::shared_ptr<ADMLockingData> dataWithDate(std::optional<platform::Date> date,
                                                                      std::optional<std::string> context);
    ADMLockingData(std::optional<platform::Date> date, std::optional<std::string> context);

    // Decodes bytes written by dataRepresenation(); empty for bytes that are not such a record.
    [[nodiscard]] static std::shared_ptr<ADMLockingData> lockingDataWithData(const platform::Data& bytes);
    // The archived record.
    platform::Data dataRepresenation() const;

    const std::optional<platform::Date>& date() const { return date_; }
    const std::optional<std::string>& context() const { return context_; }

private:
    std::optional<platform::Date> date_;
    std::optional<std::string> context_;
};

DM_EXPORT_END
