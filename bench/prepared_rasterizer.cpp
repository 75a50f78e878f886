// Stands in for the filter's rasterizer in filter_bench: hands the prepared raster
// file named by $PREPARED_RASTER to standard output, spliced into the pipe without
// copying, so the benchmark measures the filter, not a copying stand-in.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int main() {
    const char* path = std::getenv("PREPARED_RASTER");
    if (!path) return 2;
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return 1;
    for (;;) {
        const ssize_t n = splice(in, nullptr, 1, nullptr, 1 << 20, SPLICE_F_MORE);
        if (n == 0) return 0;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        break;  // not a pipe: copy instead
    }
    char buf[1 << 16];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = write(1, buf + off, static_cast<size_t>(n - off));
            if (w <= 0) return 1;
            off += w;
        }
    return 0;
}
