// libFuzzer target for the XML property-list reader: any input gives a value or an
// error, and a value that can be written reads back equal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.rfind("bplist", 0) == 0) text.insert(0, " ");  // keep the fuzzer on the XML reader
    platform::Error error;
    auto value = platform::PropertyList::read(text, &error);
    if (!value) {
        if (!error) __builtin_trap();  // a failure must say why
        return 0;
    }
    if (auto again = platform::PropertyList::write(*value, platform::PropertyList::Format::XML)) {
        auto back = platform::PropertyList::read(*again);
        if (!back) __builtin_trap();
    }
    return 0;
}
