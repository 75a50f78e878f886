// simprinterctl: sends one control command to a running simprinter through its state folder's socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ControlFrame.h"
#include "Scenario.h"

// Sends the words after DIR as one command, without checking them here; the running simulator
// judges them. Exits with 0 when the reply says OK, 2 for a bad command line and 1 for other
// failures.
int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "--state") != 0) {
        std::fprintf(stderr,
                     "usage: simprinterctl --state DIR COMMAND...\n"
                     "  set <path> <value> | add <path> [key=value...] | remove <path>\n"
                     "  raise alert <id> | raise panel <name> [key=value...]\n"
                     "  offline on|off | stall on|off|close|slow <bytes/s> | log | quit\n");
        return 2;
    }
    const std::string path = std::string(argv[2]) + "/control.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path of exactly the size of sun_path is refused too, since the terminating NUL copied
    // below needs a byte of its own.
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "simprinterctl: state folder path too long\n");
        return 1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "simprinterctl: no simprinter listens at %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    platform::Array words;
    // Each argument stays one word, so a value quoted in the shell, such as "light cyan", arrives
    // whole.
    for (int i = 3; i < argc; ++i) words.emplace_back(argv[i]);
    platform::Error error;
    if (!simprinter::writeControlFrame(fd, {{"Arguments", words}}, &error)) {
        std::fprintf(stderr, "simprinterctl: %s\n", error.localizedDescription().c_str());
        return 1;
    }
    const auto reply = simprinter::readControlFrame(fd, 30000, &error);
    ::close(fd);
    if (!reply) {
        std::fprintf(stderr, "simprinterctl: %s\n", error.localizedDescription().c_str());
        return 1;
    }
    // Output is printed before OK is looked at, so text that comes with a refusal is shown as
    // well. It is written by length, so a NUL byte does not cut it short.
    const std::string output = simprinter::lookup(*reply, "Output").stringOr();
    std::fwrite(output.data(), 1, output.size(), stdout);
    if (!simprinter::lookup(*reply, "OK").toBool()) {
        std::fprintf(stderr, "simprinterctl: %s\n", simprinter::lookup(*reply, "Error").stringOr("failed").c_str());
        return 1;
    }
    return 0;
}
