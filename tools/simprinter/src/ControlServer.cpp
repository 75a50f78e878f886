/*
 * Serves control requests on a Unix socket from one background thread. start() prepares the socket
 * and launches run(), which accepts a connection, reads one frame, passes it to handle(), writes
 * the reply and closes. stop() sets stopping_ and writes to wakeFd_ to get the thread out of poll.
 * stopping_ is not cleared again, so an object whose thread was stopped does not serve a second
 * time.
 */
#include "ControlServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ControlFrame.h"

namespace simprinter {

ControlServer::~ControlServer() { stop(); }

bool ControlServer::start(platform::Error* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit, hence >= and the size() + 1 bytes copied
    // below.
    if (path_.size() >= sizeof address.sun_path)
        return platform::setError(error, simError(7, "control: socket path too long: " + path_)), false;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    struct stat st {};
    // A socket left by an earlier run is replaced; anything else at the path is not ours to remove.
    if (::lstat(path_.c_str(), &st) == 0) {
        // lstat does not follow links, so a symbolic link at the path counts as something else and
        // stops the start.
        if (!S_ISSOCK(st.st_mode)) return platform::setError(error, simError(7, "control: " + path_ + " exists")), false;
        ::unlink(path_.c_str());
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return platform::setError(error, platform::Error::posix(errno, "control socket")), false;
    // Keeps group and others out from the moment bind creates the socket, before chmod runs. The
    // mask belongs to the whole process, so it is put back right after.
    const mode_t old = ::umask(077);
    const int bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    // After a failure listenFd_ stays open until stop() closes it.
    if (bound != 0 || ::chmod(path_.c_str(), 0700) != 0 || ::listen(listenFd_, 8) != 0) {
        platform::setError(error, platform::Error::posix(errno, "control: cannot listen on " + path_));
        return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
    return true;
}

void ControlServer::stop() {
    if (thread_.joinable()) {
        // Set before the wake-up is written, so that the woken thread finds it true.
        stopping_ = true;
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
        // onQuit_ runs on the control thread and may call stop(); a thread cannot join itself.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
    listenFd_ = -1;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

// A request without an "Arguments" array gives no words and so gets the "no command" error from
// parseCommand.
platform::Dictionary ControlServer::handle(const platform::Dictionary& request) {
    std::vector<std::string> words;
    const platform::Value* arguments = request.find("Arguments");
    if (arguments && arguments->array()) {
        for (const auto& w : *arguments->array()) {
            if (!w.string()) return {{"OK", false}, {"Error", "arguments must be strings"}};
            words.push_back(*w.string());
        }
    }
    platform::Error error;
    const auto command = parseCommand(words, &error);
    if (!command) return {{"OK", false}, {"Error", error.localizedDescription()}};
    // Only logged and acknowledged here; run() calls onQuit_ once the reply has been written.
    if (command->verb == Command::Verb::Quit) {
        state_.logAction("control", "quit");
        return {{"OK", true}, {"Output", ""}};
    }
    std::string output;
    if (!state_.apply(*command, "control", &output, &error)) return {{"OK", false}, {"Error", error.localizedDescription()}};
    return {{"OK", true}, {"Output", output}};
}

void ControlServer::run() {
    while (!stopping_) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (stopping_) return;
        // A wake-up for any other reason goes back to the check of stopping_.
        if (!(fds[1].revents & POLLIN)) continue;
        const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ucred peer{};
        socklen_t length = sizeof peer;
        // An unknown peer is treated like one with a foreign uid.
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
            ::close(connection);
            continue;
        }
        bool quit = false;
        // Connections are served in turn, so the ten seconds also limit how long a silent client
        // holds up the next one.
        if (auto request = readControlFrame(connection, 10000)) {
            const platform::Dictionary reply = handle(*request);
            const auto* words = lookup(*request, "Arguments").array();
            // handle() puts "OK" into each reply, so find does not return null here.
            quit = reply.find("OK")->toBool() && words && words->size() == 1 && (*words)[0].stringOr() == "quit";
            (void)writeControlFrame(connection, reply);
        }
        ::close(connection);
        // Runs after the reply is written and the connection closed, so the client has its answer
        // before the program starts to end.
        if (quit && onQuit_) onQuit_();
    }
}

}  // namespace simprinter
