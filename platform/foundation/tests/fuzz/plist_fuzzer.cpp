// libFuzzer target for the binary property-list reader: any input gives a value or
// an error, and a value that can be written reads back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.rfind("bplist", 0) != 0) bytes.insert(0, "bplist00");  // keep the fuzzer on the binary reader
    platform::Error error;
    auto value = platform::PropertyList::read(bytes, &error);
    if (!value) {
        if (!error) __builtin_trap();  // a failure must say why
        return 0;
    }
    if (auto again = platform::PropertyList::write(*value, platform::PropertyList::Format::Binary)) {
        if (!platform::PropertyList::read(*again)) __builtin_trap();
    }
    return 0;
}
