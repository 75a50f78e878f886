// eplist-tool: enciphers a property list into model data ("eplist") and back.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "monitoring-common/QzEPList.h"
#include "platform/foundation/PropertyList.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: eplist-tool pack|unpack <input> <output> [--key <48 hex digits>] [--iv <16 hex digits>]\n"
                 "  pack    property list (XML or binary, a dictionary on top) to model data\n"
                 "  unpack  model data to an XML property list\n");
    return 2;
}

// Returns false if the file cannot be opened; an empty file succeeds with empty data.
bool readAll(const std::string& path, platform::Data& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

// The flush pushes buffered bytes out before the state is tested, so a full disk shows in the
// result. A file that could not be opened also ends up here as false, because the stream has
// already failed.
bool writeAll(const std::string& path, const platform::Data& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

// Sorts the arguments into options and positionals, then runs one direction. Exit status is 0 on
// success, 1 when reading, converting or writing fails, and 2 for bad usage.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The build's own key and IV apply unless an option replaces them, and each can be replaced
    // alone.
    QzEPListKey key = QzEPListBuildKey();
    QzEPListIV iv = QzEPListBuildIV();
    std::vector<std::string> positional;
    // Options may stand anywhere, and a repeated one overrides the earlier. An option without its
    // value, or an unknown one, lands among the positionals and spoils their count: "pack in out
    // --key" gives four, so the usage text appears.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--key" && i + 1 < args.size()) {
            // The increment consumes the value, so it is not taken for a file name. Two digits
            // make one byte: 48 digits fill a 24-byte key, and the 16 of --iv fill 8 bytes.
            if (!QzParseHexBytes(args[++i], key.data(), key.size())) {
                std::fprintf(stderr, "eplist-tool: --key needs 48 hexadecimal digits\n");
                return 2;
            }
        } else if (args[i] == "--iv" && i + 1 < args.size()) {
            if (!QzParseHexBytes(args[++i], iv.data(), iv.size())) {
                std::fprintf(stderr, "eplist-tool: --iv needs 16 hexadecimal digits\n");
                return 2;
            }
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 3 || (positional[0] != "pack" && positional[0] != "unpack")) return usage();
    platform::Data input;
    if (!readAll(positional[1], input)) {
        std::fprintf(stderr, "eplist-tool: cannot read %s: %s\n", positional[1].c_str(), std::strerror(errno));
        return 1;
    }
    if (positional[0] == "pack") {
        platform::Error error;
        auto value = platform::PropertyList::read(input, &error);
        // Unpacking hands back a dictionary, so any other top value is refused before it is
        // enciphered.
        if (!value || !value->dictionary()) {
            std::fprintf(stderr, "eplist-tool: %s is not a property list with a dictionary on top\n",
                         positional[1].c_str());
            return 1;
        }
        // Written as binary: the reader accepts every format, and binary is smaller.
        auto plain = platform::PropertyList::write(*value, platform::PropertyList::Format::Binary, &error);
        // Empty data stands for a failure in either step, serializing or enciphering, so one check
        // covers both.
        platform::Data packed = plain ? QzEncipherEPListData(*plain, key, iv) : platform::Data{};
        if (packed.empty()) {
            std::fprintf(stderr, "eplist-tool: cannot encipher %s\n", positional[1].c_str());
            return 1;
        }
        if (!writeAll(positional[2], packed)) {
            std::fprintf(stderr, "eplist-tool: cannot write %s\n", positional[2].c_str());
            return 1;
        }
        return 0;
    }
    // The key and IV have to be those used for packing; data that does not read as a property list
    // under them gives no settings.
    auto settings = QzReadEPList(input, key, iv);
    if (!settings) {
        std::fprintf(stderr, "eplist-tool: %s is not model data for this key\n", positional[1].c_str());
        return 1;
    }
    // The settings come back as a bare dictionary and have to be wrapped in a Value for the
    // writer.
    auto xml = platform::PropertyList::write(platform::Value(*settings), platform::PropertyList::Format::XML);
    if (!xml || !writeAll(positional[2], *xml)) {
        std::fprintf(stderr, "eplist-tool: cannot write %s\n", positional[2].c_str());
        return 1;
    }
    return 0;
}
