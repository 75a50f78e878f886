// platform::archive on the binary property-list codec.
#include "platform/foundation/Archive.h"

namespace platform::archive {

std::optional<Data> archive(const Dictionary& form, Error* error) {
    return PropertyList::write(Value(form), PropertyList::Format::Binary, error);
}

std::optional<Dictionary> unarchive(const Data& bytes, Error* error, std::size_t maxSize) {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Anything but the binary format, an XML property list for instance, is refused before the
    // parser sees it. substr() stops at the end of the view, so input under six bytes, even empty,
    // just compares unequal.
    if (view.substr(0, 6) != "bplist") {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kPropertyListMalformedError,
                                               "archive is not a binary property list"));
        return std::nullopt;
    }
    auto value = PropertyList::read(view, error, maxSize);
    if (!value) return std::nullopt;
    // Copied out, because value owns the dictionary and ends with this function.
    if (const Dictionary* d = value->dictionary()) return *d;
    setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kPropertyListMalformedError,
                                           "archive does not hold a dictionary"));
    return std::nullopt;
}

}  // namespace platform::archive
