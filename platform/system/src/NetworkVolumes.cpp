// SMB shares: gio mount with credentials on stdin, and the kernel's and GVfs's mount tables.
#include "platform/system/NetworkVolumes.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Process.h"

namespace platform::system {
namespace {

// Mounts, unmounts and locates SMB shares by running gio, feeding credentials through a pipe so
// they do not appear among its arguments. Mounting, unmounting, shareURL() and mountedVolume()
// first refuse a host or share that would change the meaning of the URL. Locating a share tries
// the kernel's mount table when no port is given, then the GVfs directory under XDG_RUNTIME_DIR,
// and in mountedVolume() finally gio itself. Names are lowercased for comparison and for GVfs
// paths but keep their case in URLs, and port 0 means that no port is written.
Error volumeError(std::string text) { return Error::withDescription(std::string(kPlatformErrorDomain), 5, std::move(text)); }

// Only ASCII letters change, whatever the locale; the bytes of a UTF-8 name pass through
// untouched.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// mountinfo writes blanks, tabs, newlines and backslashes as three octal digits.
std::string unescapeMountField(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() + 1) {
            const std::string_view digits = s.substr(i + 1, 3);
            // "My\040Share" becomes "My Share", as octal 040 is 32, a blank. A backslash without
            // three octal digits after it, or one cut short by the end, is kept as it stands.
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
                out += static_cast<char>(std::strtol(std::string(digits).c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// A plain host and share: no separators or characters that would change the URL.
bool plainPart(std::string_view s) {
    // Because colons are refused, a literal IPv6 address does not pass as a host; a port has to
    // come through its own parameter.
    return !s.empty() && s.find_first_of("/\\@:?#%\n\r\t ") == std::string_view::npos;
}

std::string urlOf(std::string_view host, std::string_view share, std::uint16_t port) {
    std::string url = "smb://" + std::string(host);
    if (port != 0) url += ":" + std::to_string(port);
    return url + "/" + std::string(share);
}

// Runs gio with input on its standard input; true when it exits 0.
bool runGio(const std::string& gio, const std::vector<std::string>& argv, std::string input, Error* error) {
    int fds[2];
    // O_CLOEXEC keeps the write end from leaking into the child. If gio held a copy of it, it
    // would never see the end of its own input.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        setError(error, Error::posix(errno, "cannot make a pipe"));
        ::explicit_bzero(input.data(), input.size());
        return false;
    }
    process::SpawnOptions options;
    options.stdinFd = fds[0];
    auto pid = process::spawn(gio, argv, options, error);
    ::close(fds[0]);
    // The input is written before waiting, and closing the write end right after gives gio an end
    // of file, so a further prompt does not wait for an answer.
    if (pid) writeAll(fds[1], input);
    ::close(fds[1]);
    ::explicit_bzero(input.data(), input.size());
    // Tested only now, so that both pipe ends are closed and the input is wiped even when the
    // spawn failed.
    if (!pid) return false;
    const auto status = process::wait(*pid, error);
    if (status != 0) {
        // Reads argv[1] and the last element, so callers must pass at least a subcommand and put
        // the URL last. A failed wait has no status and shows as -1.
        setError(error, volumeError(argv[1] + " " + argv.back() + " failed (status " +
                                    std::to_string(status.value_or(-1)) + ")"));
        return false;
    }
    return true;
}

}  // namespace

std::string NetworkVolumes::mountPoint(std::string_view host, std::string_view share, const std::string& mountinfo) {
    // The form in which the kernel lists the source, for example "//nas/docs".
    const std::string wanted = "//" + lower(host) + "/" + lower(share);
    std::ifstream in(mountinfo);
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        // Splitting at blanks works because blanks inside a field are still escaped here;
        // unescaping has to wait until after the split.
        for (std::string word; fields >> word;) f.push_back(word);
        // id parent dev root mountpoint options [optional...] - fstype source superoptions
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // The number of optional fields varies, so the type and source are counted from the dash.
        // With one optional field at index 6 the dash is at 7, the type at 8 and the source at 9.
        // Lines too short for that are skipped.
        if (f.size() < 5 || dash + 2 >= f.size()) continue;
        const std::string& type = f[dash + 1];
        if (type != "cifs" && type != "smb3") continue;
        std::string source = lower(unescapeMountField(f[dash + 2]));
        while (source.size() > 2 && source.back() == '/') source.pop_back();
        // The search goes on after a match, so with several mounts of the share the last one
        // listed wins.
        if (source == wanted) found = unescapeMountField(f[4]);
    }
    if (!found.empty()) return found;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // No kernel mount was found, so the GVfs directory for the share without a port is tried.
    if (runtime && runtime[0] == '/') {
        const std::string gvfs =
            std::string(runtime) + "/gvfs/smb-share:server=" + lower(host) + ",share=" + lower(share);
        struct stat st {};
        if (::stat(gvfs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return gvfs;
    }
    return {};
}

bool NetworkVolumes::mount(std::string_view host, std::string_view share, std::string_view user,
                           std::string_view password, Error* error, const std::string& gio) {
    // gio reads its answers line by line, so a line break inside the user or password would shift
    // the later answers.
    if (!plainPart(host) || !plainPart(share) || user.find('\n') != std::string_view::npos ||
        password.find('\n') != std::string_view::npos) {
        setError(error, volumeError("host, share or credentials are not plain"));
        return false;
    }
    // gio asks for the user, the domain (empty: its default) and the password, one line each.
    std::string input = std::string(user) + "\n\n" + std::string(password) + "\n";
    return runGio(gio, {gio, "mount", urlOf(host, share, 0)}, std::move(input), error);
}

bool NetworkVolumes::mount(std::string_view host, std::string_view share, std::uint16_t port, std::string_view user,
                           std::string_view password, Error* error, const std::string& gio) {
    if (!plainPart(host) || !plainPart(share) || user.find('\n') != std::string_view::npos ||
        password.find('\n') != std::string_view::npos) {
        setError(error, volumeError("host, share or credentials are not plain"));
        return false;
    }
    // Without a user the mount is anonymous (-a), and three blank lines stand ready for any prompt
    // that still comes.
    if (user.empty()) return runGio(gio, {gio, "mount", "-a", urlOf(host, share, port)}, "\n\n\n", error);
    std::string input = std::string(user) + "\n\n" + std::string(password) + "\n";
    return runGio(gio, {gio, "mount", urlOf(host, share, port)}, std::move(input), error);
}

bool NetworkVolumes::unmount(std::string_view host, std::string_view share, std::uint16_t port, Error* error,
                             const std::string& gio) {
    if (!plainPart(host) || !plainPart(share)) {
        setError(error, volumeError("host or share is not plain"));
        return false;
    }
    // With empty input the pipe is closed at once, so gio reads end of file if it prompts.
    return runGio(gio, {gio, "mount", "-u", urlOf(host, share, port)}, {}, error);
}

std::string NetworkVolumes::shareURL(std::string_view host, std::string_view share, std::uint16_t port) {
    if (!plainPart(host) || !plainPart(share)) return {};
    return urlOf(host, share, port);
}

std::string NetworkVolumes::gvfsRoot() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    return std::string(runtime) + "/gvfs";
}

std::string NetworkVolumes::gvfsMountName(std::string_view host, std::string_view share, std::uint16_t port) {
    std::string name = "smb-share:";
    if (port != 0) name += "port=" + std::to_string(port) + ",";
    // With port 1445 the name is "smb-share:port=1445,server=nas,share=docs". It must match the
    // directory name GVfs uses character for character, including the order of the keys.
    return name + "server=" + lower(host) + ",share=" + lower(share);
}

std::string NetworkVolumes::mountedVolume(std::string_view host, std::string_view share, std::uint16_t port,
                                          const std::string& mountinfo, const std::string& gio) {
    if (!plainPart(host) || !plainPart(share)) return {};
    const std::string root = gvfsRoot();
    // Without a port, mountPoint() covers both the kernel table and the GVfs directory. With one,
    // the kernel table is skipped, since mountPoint() takes no port to compare.
    if (port == 0) {
        std::string found = mountPoint(host, share, mountinfo);
        if (!found.empty()) return found;
    } else if (!root.empty()) {
        const std::string local = root + "/" + gvfsMountName(host, share, port);
        struct stat st {};
        if (::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return local;
    }
    // The path returned at the end is built from root, so without it asking gio would be
    // pointless.
    if (root.empty()) return {};
    // gio info answers for mounted locations only; an unmounted one is an error, not a mount.
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    process::SpawnOptions options;
    options.stdinFd = devnull;
    options.stdoutFd = devnull;
    options.stderrFd = devnull;
    auto pid = process::spawn(gio, {gio, "info", "-a", "standard::type", urlOf(host, share, port) + "/"}, options);
    if (devnull >= 0) ::close(devnull);
    // gio's exit status decides here: a failed spawn, a failed wait or a non-zero status all mean
    // not mounted and give an empty string.
    if (!pid || process::wait(*pid) != 0) return {};
    return root + "/" + gvfsMountName(host, share, port);
}

bool NetworkVolumes::unmount(std::string_view host, std::string_view share, Error* error, const std::string& gio) {
    if (!plainPart(host) || !plainPart(share)) {
        setError(error, volumeError("host or share is not plain"));
        return false;
    }
    // Port 0 yields the same URL that mount() without a port uses, so both name the same GVfs
    // location.
    return runGio(gio, {gio, "mount", "-u", urlOf(host, share, 0)}, {}, error);
}

}  // namespace platform::system
