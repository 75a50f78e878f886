// Certificates for a test run made with GnuTLS's certtool: CAs and server certificates for
// "localhost" and 127.0.0.1 in a folder of the test's own (a blank in its name).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Process.h"

namespace testing_certtool {

// Runs program to its end with its output to log; its exit status.
inline int run(const std::string& program, const std::vector<std::string>& argv, const std::string& log) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    platform::process::SpawnOptions options;
    options.stdoutFd = fd;
    options.stderrFd = fd;
    const auto pid = platform::process::spawn(program, argv, options);
    ::close(fd);
    if (!pid) return -1;
    return platform::process::wait(*pid).value_or(-1);
}

// <root>/<name>.key and <name>.pem for every CA and server made; certtool's output in
// <root>/certtool.log. The folder goes with the object.
class CertFolder {
public:
    explicit CertFolder(const std::string& prefix) {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/" + prefix + " XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        root = pattern;
        log = root + "/certtool.log";
    }
    ~CertFolder() {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
    CertFolder(const CertFolder&) = delete;
    CertFolder& operator=(const CertFolder&) = delete;

    std::string file(const std::string& name) const { return root + "/" + name; }
    bool makeCA(const std::string& name, const std::string& cn) {
        std::ofstream(file(name + ".tmpl")) << "cn = " << cn << "\nca\ncert_signing_key\nexpiration_days = 2\n";
        return key(name) && run("certtool", {"certtool", "--generate-self-signed", "--load-privkey", file(name + ".key"),
                                             "--template", file(name + ".tmpl"), "--outfile", file(name + ".pem")},
                                log) == 0;
    }
    // A server certificate for "localhost" and 127.0.0.1, issued by ca.
    bool makeServer(const std::string& name, const std::string& ca) {
        std::ofstream(file(name + ".tmpl")) << "cn = localhost\ndns_name = localhost\nip_address = 127.0.0.1\n"
                                               "tls_www_server\nsigning_key\nexpiration_days = 2\n";
        return key(name) &&
               run("certtool", {"certtool", "--generate-certificate", "--load-privkey", file(name + ".key"),
                                "--load-ca-certificate", file(ca + ".pem"), "--load-ca-privkey", file(ca + ".key"),
                                "--template", file(name + ".tmpl"), "--outfile", file(name + ".pem")},
                   log) == 0;
    }

    std::string root, log;

private:
    bool key(const std::string& name) {
        return run("certtool", {"certtool", "--generate-privkey", "--key-type=ecdsa", "--outfile", file(name + ".key")},
                   log) == 0;
    }
};

}  // namespace testing_certtool
