// Rastrel: the launcher CUPS starts. It loads the filter body, which carries the
// driver core; without it the job gets one state reason and status 255.
#include <dlfcn.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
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
