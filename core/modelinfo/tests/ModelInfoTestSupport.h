// Helpers shared by the model-information tests: temporary folders, running
// dmi-pack and other programs, registering the XML parser.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/plugins/ADMLibXMLParserImp.h"

namespace testsupport {

// Core's database of the build tree, unless the caller chose another installation.
inline const bool kPrefixChosen = (::setenv("ORVANE_PREFIX", ORVANE_BINARY_DIR, 0), true);

// A fresh folder removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "modelinfo-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command line, returns its exit status and fills *output with stdout.
inline int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    std::string line;
    for (const auto& arg : argv) line += shellQuote(arg) + " ";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    std::string text;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int dmiPack(const std::vector<std::string>& args) {
    std::vector<std::string> argv{DMI_PACK_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

inline std::string fixture(const std::string& name) { return std::string(MODELINFO_TEST_DATA) + "/" + name; }

inline void ensureParser() { ADMLibXMLParserImp::registerClasses(); }

inline platform::Data bytesOf(const std::string& s) { return platform::Data(s.begin(), s.end()); }

}  // namespace testsupport
