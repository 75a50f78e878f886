// Feeds arbitrary server bytes to a TLS client session through its transport callbacks.
#include <cstring>

#include "core/channels/ADMSSLSession.h"

namespace {

// Reads come from the input, a few bytes at a time; writes are taken and dropped.
class FuzzTransport : public IDMSSLSessionTransport {
public:
    FuzzTransport(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::int32_t secureWriteData(const void*, std::size_t*) override { return 1; }
    std::int32_t secureReadData(void* data, std::size_t* length) override {
        if (offset_ >= size_) {
            *length = 0;
            return -1;
        }
        const std::size_t count = std::min(*length, size_ - offset_);
        std::memcpy(data, data_ + offset_, count);
        offset_ += count;
        *length = count;
        return 1;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzTransport transport(data, size);
    auto session = ADMSSLSession::create(&transport, DMSSLTrust{"printer.test", ""});
    if (!session) return 0;
    std::uint8_t buffer[512];
    std::size_t processed = 0;
    (void)session->readData(buffer, sizeof buffer, &processed);
    return 0;
}
