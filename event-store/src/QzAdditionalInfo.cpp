// Additional information to and from its stored binary property list.
#include "event-store/QzAdditionalInfo.h"

#include "platform/foundation/PropertyList.h"

std::optional<platform::Data> QzEncodeAdditionalInfo(const platform::Dictionary& info) {
    return platform::PropertyList::write(platform::Value(info), platform::PropertyList::Format::Binary);
}

platform::Dictionary QzDecodeAdditionalInfo(const platform::Value& blob) {
    const platform::Data* bytes = blob.data();
    if (!bytes || bytes->empty() || bytes->size() > kQzAdditionalInfoMaxBytes) return {};
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (text.rfind("bplist00", 0) != 0) return {};  // only the binary form is ever stored
    auto value = platform::PropertyList::read(text, nullptr, kQzAdditionalInfoMaxBytes);
    if (!value || !value->dictionary()) return {};
    return *value->dictionary();
}
