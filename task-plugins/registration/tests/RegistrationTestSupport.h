// Test support of the registration task: a private home, a test CA and server certificate made
// with GnuTLS, an HTTPS server on libmicrohttpd that records what it is sent, and a decoder of
// form bodies written from the form-encoding rules.
#pragma once

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace registrationtest {

// HOME and the XDG folders in a fresh private folder, once per test program, so settings and
// the file log never touch the user's.
inline const std::string& privateHome() {
    // Runs on the first call only; later calls return the same path and leave the environment
    // alone. The first call therefore has to come before code that works out its folders from
    // these variables.
    static const std::string home = [] {
        // The blank in the folder name puts one into each path below it, so code that splits paths
        // at blanks fails in these tests. mkdtemp replaces the six X in place, hence the writable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "registration test.XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        const std::string root = made ? made : "/tmp";
        for (const auto& [name, sub] : std::vector<std::pair<const char*, const char*>>{
                 {"HOME", "/home"}, {"XDG_CONFIG_HOME", "/home/.config"}, {"XDG_STATE_HOME", "/home/.local/state"},
                 {"XDG_CACHE_HOME", "/home/.cache"}, {"XDG_DATA_HOME", "/home/.local/share"}}) {
            std::filesystem::create_directories(root + sub);
            // The 1 overwrites a value already set. setenv copies the text, so the temporary
            // string may go.
            setenv(name, (root + sub).c_str(), 1);
        }
        return root;
    }();
    // Removed when the test program ends.
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(home, ec);
        }
    } cleanup;
    return home;
}

// A file that can't be opened reads as an empty string, the same as an empty file.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes the parent folders first and replaces old content. An empty text still leaves a file
// behind, which is enough where only its existence counts.
inline void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One name=value list decoded by the rules: pairs split at "&", name and value at the first
// "=", "+" is a space, "%XX" a byte of two hex digits. Nothing (empty optional) when a pair has
// no "=", an escape is cut short or not hex, or a byte outside the form's unreserved set and
// "%+" stands unescaped.
inline std::optional<std::vector<std::pair<std::string, std::string>>> decodeForm(const std::string& body) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;  // lower-case escapes are not what the encoder writes
    };
    const auto plain = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    };
    const auto decode = [&](const std::string& part) -> std::optional<std::string> {
        std::string out;
        for (std::size_t i = 0; i < part.size(); ++i) {
            const char c = part[i];
            if (c == '+') {
                out.push_back(' ');
            } else if (c == '%') {
                // With "%4" the size is 2 and i is 0, so i + 2 reaches the end and the escape is
                // cut short; "%41" has size 3 and passes.
                if (i + 2 >= part.size()) return std::nullopt;
                const int hi = hex(part[i + 1]), lo = hex(part[i + 2]);
                if (hi < 0 || lo < 0) return std::nullopt;
                // "%C3" gives 12 * 16 + 3 = 195, stored as one byte. Bytes of a multi-byte
                // character are simply appended one after another.
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits; the loop's own step then leaves the escape.
                i += 2;
            } else if (plain(c)) {
                out.push_back(c);
            } else {
                return std::nullopt;
            }
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // "<=" lets an empty piece after a final "&" be seen and refused for lacking "=". For the last
    // pair end is body.size(), so start becomes one more than that and the loop stops. An empty
    // body is refused in the same way.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        // Only the first "=" splits. In "a=b=c" the value is "b=c", and decode refuses it because
        // a "=" inside a value has to be escaped.
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) return std::nullopt;
        auto name = decode(pair.substr(0, eq));
        auto value = decode(pair.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        pairs.emplace_back(std::move(*name), std::move(*value));
        start = end + 1;
    }
    return pairs;
}

// GnuTLS allocates the buffer, so the text is copied by its size and the buffer given back with
// gnutls_free. A failed export gives an empty string.
inline std::string exportPem(gnutls_x509_crt_t crt) {
    gnutls_datum_t out{};
    if (gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out) != 0) return {};
    std::string pem(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

// Same ownership as in exportPem, for the private key.
inline std::string exportKeyPem(gnutls_x509_privkey_t key) {
    gnutls_datum_t out{};
    if (gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out) != 0) return {};
    std::string pem(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

// A CA of the test run and a server certificate for 127.0.0.1 it signed.
struct TestPKI {
    std::string caPem, certPem, keyPem;

    // The CA comes first because its key signs both certificates, its own and the server's. The
    // PEM texts are taken before the GnuTLS objects are released, so the struct keeps nothing but
    // strings.
    TestPKI() {
        gnutls_x509_privkey_t caKey, key;
        gnutls_x509_crt_t ca, crt;
        gnutls_x509_privkey_init(&caKey);
        gnutls_x509_privkey_generate(caKey, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        gnutls_x509_crt_init(&ca);
        prepare(ca, caKey, "Registration Test CA", 1);
        // Marks the certificate as a CA; -1 sets no limit on the length of the chain below it.
        gnutls_x509_crt_set_basic_constraints(ca, 1, -1);
        gnutls_x509_crt_set_key_usage(ca, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN);
        // Issuer and subject are the same certificate here, which makes it self-signed.
        gnutls_x509_crt_sign2(ca, ca, caKey, GNUTLS_DIG_SHA256, 0);
        gnutls_x509_privkey_init(&key);
        gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        gnutls_x509_crt_init(&crt);
        prepare(crt, key, "127.0.0.1", 2);
        gnutls_x509_crt_set_basic_constraints(crt, 0, -1);
        gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE);
        gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0);
        const unsigned char loopback[4] = {127, 0, 0, 1};
        // A client that connects by IP address compares it with this entry, given as four raw
        // bytes and not as text. Without it the name check could reject the server even with the
        // right CA.
        gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, loopback, 4, GNUTLS_FSAN_SET);
        // Signing comes last since the signature covers the fields set above; a later change would
        // break it.
        gnutls_x509_crt_sign2(crt, ca, caKey, GNUTLS_DIG_SHA256, 0);
        caPem = exportPem(ca);
        certPem = exportPem(crt);
        keyPem = exportKeyPem(key);
        gnutls_x509_crt_deinit(crt);
        gnutls_x509_privkey_deinit(key);
        gnutls_x509_crt_deinit(ca);
        gnutls_x509_privkey_deinit(caKey);
    }
    // Sets what both certificates share. Version 3 is needed for the extensions added afterwards,
    // and the serials 1 and 2 keep two certificates of the same issuer apart.
    static void prepare(gnutls_x509_crt_t crt, gnutls_x509_privkey_t key, const std::string& cn, unsigned char serial) {
        gnutls_x509_crt_set_version(crt, 3);
        gnutls_x509_crt_set_serial(crt, &serial, 1);
        const time_t now = std::time(nullptr);
        // Valid from an hour before now until a day after, so a certificate is made afresh for
        // each run and not stored.
        gnutls_x509_crt_set_activation_time(crt, now - 3600);
        gnutls_x509_crt_set_expiration_time(crt, now + 86400);
        gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(), cn.size());
        gnutls_x509_crt_set_key(crt, key);
    }
};

// What the server was sent.
struct Received {
    std::string method, path, contentType, body;
};

// An HTTPS server on 127.0.0.1 answering every request with the status and body set, after
// holding the answer while hold is set. One thread per connection inside libmicrohttpd.
class HttpsServer {
public:
    // The certificate and key are copied into members because the daemon is handed pointers to
    // their characters, which have to stay valid while it runs.
    HttpsServer(const TestPKI& pki) : cert_(pki.certPem), key_(pki.keyPem) {
        // The port stays 0, so the system picks a free one and tests can run side by side; the
        // choice is read back below.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // With a thread per connection, a held answer blocks its own connection alone and a second
        // request can still arrive.
        daemon_ = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_TLS, 0,
                                   nullptr, nullptr, &HttpsServer::handle, this, MHD_OPTION_HTTPS_MEM_KEY,
                                   key_.c_str(), MHD_OPTION_HTTPS_MEM_CERT, cert_.c_str(), MHD_OPTION_SOCK_ADDR,
                                   reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_NOTIFY_COMPLETED,
                                   &HttpsServer::completed, this, MHD_OPTION_END);
        if (daemon_) port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
    }
    // Held handlers are let go first, since stopping the daemon waits for its connection threads.
    ~HttpsServer() {
        release();
        if (daemon_) MHD_stop_daemon(daemon_);
    }
    bool isRunning() const { return daemon_ != nullptr; }
    // The scheme can be changed to point "http" at the same port.
    std::string url(const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/new-installer-registration.php";
    }
    // Handlers read both values after their hold ends, so a change made meanwhile also applies to
    // requests already waiting.
    void answer(unsigned status, std::string body) {
        std::lock_guard hold(lock_);
        status_ = status;
        answerBody_ = std::move(body);
    }
    void holdAnswers() {
        std::lock_guard hold(lock_);
        hold_ = true;
    }
    void release() {
        std::lock_guard hold(lock_);
        hold_ = false;
        changed_.notify_all();
    }
    // Returns a copy made under the lock, because connection threads may append at any moment.
    std::vector<Received> received() const {
        std::lock_guard hold(lock_);
        return received_;
    }
    // Counts handlers that are past the hold. The answer is queued just after that, so a test
    // still has to give it time to reach the client.
    std::size_t answered() const {
        std::lock_guard hold(lock_);
        return answered_;
    }

private:
    // libmicrohttpd calls this several times for one request: once with an empty state, then for
    // each piece of the body, and at last with an upload size of 0. Only that last call records
    // the request and answers.
    static MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* upload, size_t* uploadSize, void** state) {
        auto* self = static_cast<HttpsServer*>(cls);
        // The first call allocates the string that gathers the body; completed() deletes it.
        if (!*state) {
            *state = new std::string;
            return MHD_YES;
        }
        auto* body = static_cast<std::string*>(*state);
        if (*uploadSize) {
            // Setting the size to 0 afterwards reports the whole piece as taken; otherwise it
            // would be offered again.
            body->append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        Received r;
        r.method = method;
        r.path = url;
        const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Type");
        r.contentType = type ? type : "";
        r.body = *body;
        unsigned status;
        std::string answerBody;
        {
            std::unique_lock hold(self->lock_);
            // Recorded before the wait, so a test can see that a request has arrived while its
            // answer is still held.
            self->received_.push_back(std::move(r));
            // Gives up the lock while waiting, so release() and received() can run. After 20
            // seconds it answers anyway, which keeps a forgotten hold from blocking for ever.
            self->changed_.wait_for(hold, std::chrono::seconds(20), [self] { return !self->hold_; });
            status = self->status_;
            answerBody = self->answerBody_;
            ++self->answered_;
        }
        // The library copies the text, as answerBody ends with this call while sending goes on
        // later.
        MHD_Response* response =
            MHD_create_response_from_buffer(answerBody.size(), answerBody.data(), MHD_RESPMEM_MUST_COPY);
        const MHD_Result queued = MHD_queue_response(connection, status, response);
        // Drops only this function's reference; a queued response is kept until it is sent.
        MHD_destroy_response(response);
        return queued;
    }
    // Runs when a request ends in whatever way, also when the client broke it off, so the body
    // string is freed after a cancel too.
    static void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        delete static_cast<std::string*>(*state);
        *state = nullptr;
    }

    std::string cert_, key_;
    MHD_Daemon* daemon_ = nullptr;
    unsigned port_ = 0;
    mutable std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    std::vector<Received> received_;
    std::size_t answered_ = 0;
    unsigned status_ = 200;
    std::string answerBody_ = "ok";
    bool hold_ = false;
};

// A loopback port nobody listens on (bound, then closed).
inline unsigned refusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Port 0 was bound, so the number the system chose has to be read back before the socket is
    // closed.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace registrationtest
