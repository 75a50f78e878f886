// platform-info: shows where the suite keeps its files on this machine and
// round-trips a property list through the XML and binary forms.
#include <cstdio>
#include <string>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

using platform::PropertyList;

// The folder table is printed on every run; the property-list part needs a file argument. The exit
// status is 1 if the file cannot be read or a form does not survive the round trip.
int main(int argc, char** argv) {
    std::printf("Folders (macOS-style root -> this machine):\n");
    for (const auto& [design, linux] : platform::paths::table())
        std::printf("  %-32s %s\n", design.c_str(), linux.c_str());

    if (argc < 2) return 0;
    platform::Error error;
    auto value = PropertyList::readFile(argv[1], &error);
    if (!value) {
        std::fprintf(stderr, "platform-info: %s: %s\n", argv[1], error.localizedDescription().c_str());
        return 1;
    }
    std::printf("\nRead %s:\n  %s\n", argv[1], value->description().c_str());
    // XML goes first, and a failure there ends the run before binary is tried.
    for (auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        auto bytes = PropertyList::write(*value, format, &error);
        // A failed write yields no value just as a failed read does, so one check handles both,
        // and error holds the reason.
        auto back = bytes ? PropertyList::read(*bytes, &error) : std::nullopt;
        const char* name = format == PropertyList::Format::XML ? "XML" : "binary";
        if (!back) {
            std::fprintf(stderr, "platform-info: %s round trip failed: %s\n", name,
                         error.localizedDescription().c_str());
            return 1;
        }
        // Printed before the comparison decides the exit status, so the size and the word DIFFERS
        // are seen even on failure.
        std::printf("%s form: %zu bytes, round trip %s\n", name, bytes->size(),
                    *back == *value ? "identical" : "DIFFERS");
        if (!(*back == *value)) return 1;
    }
    return 0;
}
