// Shared pieces of the print-settings tests: temporary folders, PPDs written from the
// fixture PPD, and fake print queues.
#pragma once

#include <cups/cups.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/printing/PrintCore.h"
#include "platform/printing/PrintSystem.h"

namespace testsupport {

// A folder with a blank in its name, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/print settings XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
        ::chmod(path_.c_str(), 0755);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The fixture PPD with extra lines appended.
inline std::string fixturePPD(const std::string& extraLines = {}) {
    return readFile(std::string(TEST_DATA_DIR) + "/Fixture.ppd") + extraLines;
}

// Writes text gzip-compressed.
inline void writeGzip(const std::string& path, const std::string& text) {
    cups_file_t* f = cupsFileOpen(path.c_str(), "w9");
    cupsFileWrite(f, text.data(), text.size());
    cupsFileClose(f);
}

// Queue names unique in the process, so the reader cache never answers for another test.
inline std::string uniqueQueue(const std::string& stem) {
    static std::atomic<int> n{0};
    return stem + "_" + std::to_string(++n);
}

// The fake print system, installed for the life of the object.
class FakeQueues {
public:
    FakeQueues() : fake_(std::make_shared<platform::printing::FakePrintSystem>()) {
        platform::printing::setCurrentPrintSystem(fake_);
    }
    ~FakeQueues() { platform::printing::setCurrentPrintSystem(nullptr); }
    // A printer on a queue with the PPD at ppdPath (owned by the caller).
    PMPrinter add(const std::string& name, const std::string& ppdPath, std::uint32_t type = 0) {
        fake_->addQueue({name, name + " info", type, false}, ppdPath);
        return PMPrinterCreateFromPrinterID(name);
    }
    platform::printing::FakePrintSystem& system() { return *fake_; }

private:
    std::shared_ptr<platform::printing::FakePrintSystem> fake_;
};

// Releases a printing handle at scope end.
struct Released {
    void* handle;
    Released(void* h) : handle(h) {}
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    ~Released() {
        if (handle) PMRelease(handle);
    }
};

}  // namespace testsupport
