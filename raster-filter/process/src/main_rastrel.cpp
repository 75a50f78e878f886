// Rastrel: the launcher CUPS starts. It loads the filter body, which carries the
// driver core; without it the job gets one state reason and status 255.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef RASTREL_BODY_PATH
#define RASTREL_BODY_PATH "/usr/local/lib/orvane/RastrelBody.so"
#endif
#ifndef RASTREL_BODY_RELATIVE
#define RASTREL_BODY_RELATIVE "../../../local/lib/orvane/RastrelBody.so"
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

// The body: the one the administrator's cupsd names (SetEnv, as the tests do), else the one
// beside this program (a build tree), else the one the installed layout puts relative to it
// (an installation moved by DESTDIR or another prefix), else the configured place.
void* loadBody() {
    if (const char* named = std::getenv("ORVANE_RASTREL_BODY"); named && *named)
        return dlopen(named, RTLD_NOW | RTLD_LOCAL);
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        if (char* slash = std::strrchr(self, '/')) {
            *slash = '\0';
            static const char* const kRelative[] = {"RastrelBody.so", RASTREL_BODY_RELATIVE};
            for (const char* relative : kRelative) {
                char path[PATH_MAX];
                if (std::snprintf(path, sizeof path, "%s/%s", self, relative) >= static_cast<int>(sizeof path)) continue;
                if (access(path, R_OK) == 0) return dlopen(path, RTLD_NOW | RTLD_LOCAL);
            }
        }
    }
    return dlopen(RASTREL_BODY_PATH, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

int main(int argc, char** argv) {
    occupyClosedStandardDescriptors();
    void* handle = loadBody();
    using Entry = int (*)(int, char**);
    Entry entry = handle ? reinterpret_cast<Entry>(dlsym(handle, "RastrelBodyMain")) : nullptr;
    if (!entry) {
        writeAll(2, "STATE: + com.qz.r.1-error\n");
        return 255;
    }
    return entry(argc, argv);
}
