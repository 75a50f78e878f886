// The holder record of a cross-process lock, archived as {"date", "context"}.
#include "core/foundation/ADMLockingData.h"

#include "platform/foundation/Archive.h"

namespace {
constexpr std::string_view kDateKey = "date";
constexpr std::string_view kContextKey = "context";
// A record is a date and a short number; anything much larger is not one.
constexpr std::size_t kMaxRecordSize = 4096;
}  // namespace

ADMLockingData::ADMLockingData(std::optional<platform::Date> date, std::optional<std::string> context) {
    if (date && context) {
        date_ = date;
        context_ = std::move(context);
    }
}

std::shared_ptr<ADMLockingData> ADMLockingData::dataWithDate(std::optional<platform::Date> date,
                                                             std::optional<std::string> context) {
    return std::make_shared<ADMLockingData>(date, std::move(context));
}

std::shared_ptr<ADMLockingData> ADMLockingData::lockingDataWithData(const platform::Data& bytes) {
    const auto form = platform::archive::unarchive(bytes, nullptr, kMaxRecordSize);
    if (!form) return nullptr;
    const platform::Value* date = form->find(kDateKey);
    const platform::Value* context = form->find(kContextKey);
    // An empty record archives as an empty dictionary; anything else must carry both.
    if (!date && !context) return std::make_shared<ADMLockingData>(std::nullopt, std::nullopt);
    if (!date || !context || !date->date() || !context->string()) return nullptr;
    return std::make_shared<ADMLockingData>(*date->date(), *context->string());
}

platform::Data ADMLockingData::dataRepresenation() const {
    platform::Dictionary form;
    if (date_ && context_) {
        form.set(std::string(kDateKey), *date_);
        form.set(std::string(kContextKey), *context_);
    }
    return platform::archive::archive(form).value_or(platform::Data{});
}
