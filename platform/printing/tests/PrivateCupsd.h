// A private cupsd for tests: its own configuration, spool and logs in a temporary folder,
// listening on a free loopback port; CUPS_SERVER points this process at it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Runs a throwaway cupsd as a child process and drives it with the CUPS command-line tools.
// start() builds a work folder, writes both configuration files, spawns the daemon and polls until
// it answers; addQueue() needs the server address that start() sets, so it comes after. stop(),
// also run by the destructor, ends the child and deletes the folder. The child's pid and the
// folder's path record what is left to clean up, which lets stop() follow a failed start() or run
// twice.
extern char** environ;

class PrivateCupsd {
public:
    PrivateCupsd() = default;
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;
    ~PrivateCupsd() { stop(); }

    // False (and why in error()) when cupsd is missing or does not come up.
    bool start() {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X in place, so the pattern must be a writable string. An
        // unset or empty TMPDIR falls back to /tmp.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cupsd test XXXXXX";
        if (!::mkdtemp(pattern.data())) return fail("mkdtemp failed");
        // Set only once the folder exists, so stop() never deletes a path that start() did not
        // make.
        work_ = pattern;
        ::chmod(work_.c_str(), 0755);
        for (const char* d : {"conf", "spool", "spool/tmp", "log", "cache", "state", "serverbin"})
            std::filesystem::create_directories(work_ + "/" + d);
        const std::string serverbin = "/usr/lib/cups";
        // The installed helper folders are linked into the private ServerBin; those this system
        // lacks are skipped.
        for (const char* d : {"backend", "filter", "daemon", "notifier", "cgi-bin", "monitor", "driver"})
            if (std::filesystem::exists(serverbin + "/" + d))
                std::filesystem::create_directory_symlink(serverbin + "/" + d, work_ + "/serverbin/" + d);
        port_ = freePort();
        // This stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before cupsd is spawned.
        std::ofstream(work_ + "/conf/cupsd.conf") << "Listen 127.0.0.1:" << port_ << "\n"
                                                  << "LogLevel warn\nBrowsing Off\nWebInterface No\n"
                                                     "DefaultAuthType None\n"
                                                     "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                                     "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                                     "  </Limit>\n</Policy>\n";
        std::ofstream files(work_ + "/conf/cups-files.conf");
        files << "ServerRoot " << work_ << "/conf\nServerBin " << work_ << "/serverbin\nRequestRoot " << work_
              << "/spool\nTempDir " << work_ << "/spool/tmp\nCacheDir " << work_ << "/cache\nStateDir " << work_
              << "/state\nErrorLog " << work_ << "/log/error_log\nAccessLog " << work_
              << "/log/access_log\nPageLog " << work_ << "/log/page_log\nFileDevice Yes\n";
        // Run as root, the daemon is told which user and group its helpers get.
        if (::geteuid() == 0) files << "User lp\nGroup lp\nSystemGroup root\n";
        // Unlike the stream above, this one lives until start() returns; without the close, cupsd
        // could read a file whose text is still in the buffer.
        files.close();
        // Named strings, because argv holds bare pointers into them until the spawn.
        const std::string conf = work_ + "/conf/cupsd.conf", filesConf = work_ + "/conf/cups-files.conf";
        // With -f cupsd stays in the foreground, so pid_ is the daemon itself and not a parent
        // that exits at once.
        std::vector<const char*> argv = {"/usr/sbin/cupsd", "-f", "-c", conf.c_str(), "-s", filesConf.c_str(), nullptr};
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0)
            return fail("cannot start /usr/sbin/cupsd");
        server_ = "127.0.0.1:" + std::to_string(port_);
        ::setenv("CUPS_SERVER", server_.c_str(), 1);
        // Up to 100 tries with 100 ms between them, so about 10 seconds plus the time lpstat
        // itself takes.
        for (int i = 0; i < 100; ++i) {
            if (run({"/usr/bin/lpstat", "-h", server_, "-r"}) == 0) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // waitpid has already reaped the child; a pid_ left set would make stop() signal a
                // number the system may have given to another process.
                pid_ = 0;
                return fail("cupsd exited; see " + work_ + "/log");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return fail("cupsd did not answer");
    }

    // A queue with the PPD at ppdPath; extra lpadmin arguments follow.
    bool addQueue(const std::string& name, const std::string& ppdPath, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"/usr/sbin/lpadmin", "-h", server_, "-p", name, "-E", "-v", "file:///dev/null",
                                         "-P", ppdPath};
        args.insert(args.end(), extra.begin(), extra.end());
        // Five tries with a 300 ms pause after each failure, so a lasting failure costs at least
        // 1.5 seconds.
        for (int i = 0; i < 5; ++i) {
            if (run(args) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return false;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            // Gives cupsd about 5 seconds (50 times 100 ms) to end after SIGTERM.
            for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Returns 0 only while the child still runs. If the loop has reaped it, the call gives
            // -1 and the SIGKILL is skipped.
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = 0;
        }
        if (!work_.empty()) {
            std::error_code ec;
            // The error_code form does not throw, which matters because the destructor comes
            // through here. remove_all deletes the serverbin links themselves and leaves the
            // installed folders they point at.
            std::filesystem::remove_all(work_, ec);
            work_.clear();
        }
    }

    const std::string& error() const { return error_; }
    const std::string& server() const { return server_; }

    // Runs a program to its end with its output discarded, and returns its exit status, or -1 when
    // it could not be spawned or a signal ended it. args must not be empty, and args[0] is a full
    // path because posix_spawn does not search PATH. No shell is involved, so "Desk QX90" stays
    // one argument.
    static int run(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    // Binding with port 0 lets the kernel choose a free port, which getsockname then reads back.
    static int freePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        return ntohs(a.sin_port);
    }

    std::string work_, server_, error_;
    int port_ = 0;
    pid_t pid_ = 0;
};
