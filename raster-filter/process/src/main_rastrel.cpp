// Rastrel: the launcher CUPS starts. It loads the filter body, which carries the
// driver core; without it the job gets one state reason and status 255.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef RASTREL_BODY_PATH
#define RASTREL_BODY_PATH "/usr/local/lib/orvane/RastrelBody.so"
#endif

namespace {

void writeAll(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// A standard descriptor that is not open would be taken by the next descriptor made
// (a pipe, the run loop's own), and the job would write into it or wait on it for
// ever. Standard input and error get the null device; the device output gets a
// descriptor that cannot be written, so the session fails to open.
void occupyClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    occupyClosedStandardDescriptors();
    // The body's place is fixed at build time; the administrator's cupsd (SetEnv)
    // may name another one, as the tests do.
    const char* body = std::getenv("ORVANE_RASTREL_BODY");
    if (!body || !*body) body = RASTREL_BODY_PATH;
    void* handle = dlopen(body, RTLD_NOW | RTLD_LOCAL);
    using Entry = int (*)(int, char**);
    Entry entry = handle ? reinterpret_cast<Entry>(dlsym(handle, "RastrelBodyMain")) : nullptr;
    if (!entry) {
        writeAll(2, "STATE: + com.qz.r.1-error\n");
        return 255;
    }
    return entry(argc, argv);
}
