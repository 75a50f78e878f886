// Line cutting and the progress report parser over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "LineBuffer.h"
#include "UninstallProgress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static UninstallProgress* progress = new UninstallProgress;
    progress->reset();
    LineBuffer buffer;
    // Chunks of varying size, as reads deliver them.
    std::size_t at = 0, step = 1;
    while (at < size) {
        const std::size_t n = step < size - at ? step : size - at;
        buffer.append(reinterpret_cast<const char*>(data) + at, n);
        at += n;
        step = step * 3 % 61 + 1;
        while (auto line = buffer.nextLine()) {
            progress->handleProgressReport(*line);
            const auto percent = progress->progressPercentsComplete();
            if (percent < 0 || percent > 100) __builtin_trap();
        }
    }
    if (auto last = buffer.finish()) progress->handleProgressReport(*last);
    return 0;
}
