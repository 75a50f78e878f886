// An HTTPS server for tests, in process on 127.0.0.1 at a free port: a CA of the test run and
// a server certificate it signed (GnuTLS), requests served by libmicrohttpd, each recorded with
// its method, path, headers and body. Link GnuTLS and libmicrohttpd (pkg-config gnutls,
// libmicrohttpd).
#pragma once

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testing_https {

// The export allocates out.data through GnuTLS, so it is copied into the string and then freed
// with gnutls_free. A failed export gives an empty string.
inline std::string exportPem(gnutls_x509_crt_t crt) {
    gnutls_datum_t out{};
    if (gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out) != 0) return {};
    std::string pem(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

inline std::string exportKeyPem(gnutls_x509_privkey_t key) {
    gnutls_datum_t out{};
    if (gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out) != 0) return {};
    std::string pem(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

// A CA and a certificate for 127.0.0.1 it signed; caFile() writes the CA where curl can read it.
struct TestPKI {
    std::string caPem, certPem, keyPem, folder;

    // Order matters: the CA gets its name, key and extensions and signs itself first, because
    // signing the server certificate takes the issuer from ca. Each sign2 comes after all the
    // setters for its certificate, since the signature covers what is set by then.
    TestPKI() {
        gnutls_x509_privkey_t caKey, key;
        gnutls_x509_crt_t ca, crt;
        gnutls_x509_privkey_init(&caKey);
        gnutls_x509_privkey_generate(caKey, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        gnutls_x509_crt_init(&ca);
        prepare(ca, caKey, "Test CA", 1);
        // 1 marks a CA; the negative path length leaves that limit out of the extension.
        gnutls_x509_crt_set_basic_constraints(ca, 1, -1);
        gnutls_x509_crt_set_key_usage(ca, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN);
        gnutls_x509_crt_sign2(ca, ca, caKey, GNUTLS_DIG_SHA256, 0);
        gnutls_x509_privkey_init(&key);
        gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        gnutls_x509_crt_init(&crt);
        prepare(crt, key, "127.0.0.1", 2);
        gnutls_x509_crt_set_basic_constraints(crt, 0, -1);
        gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE);
        gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0);
        const unsigned char loopback[4] = {127, 0, 0, 1};
        gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, loopback, 4, GNUTLS_FSAN_SET);
        gnutls_x509_crt_sign2(crt, ca, caKey, GNUTLS_DIG_SHA256, 0);
        caPem = exportPem(ca);
        certPem = exportPem(crt);
        keyPem = exportKeyPem(key);
        gnutls_x509_crt_deinit(crt);
        gnutls_x509_privkey_deinit(key);
        gnutls_x509_crt_deinit(ca);
        gnutls_x509_privkey_deinit(caKey);
    }
    ~TestPKI() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    // The first call makes the folder and writes the file; later calls return the same path. The
    // path holds only as long as this object, whose destructor removes the folder.
    std::string caFile() {
        if (folder.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "test pki XXXXXX").string();
            if (const char* made = ::mkdtemp(pattern.data())) folder = made;
            // The temporary stream closes at the end of the statement, so the PEM is on disk
            // before the path is returned.
            std::ofstream(folder + "/ca.pem") << caPem;
        }
        return folder + "/ca.pem";
    }
    // Fields common to both certificates. The caller passes a different serial for each (1 and 2),
    // since both have the same issuer.
    static void prepare(gnutls_x509_crt_t crt, gnutls_x509_privkey_t key, const std::string& cn, unsigned char serial) {
        // Extensions such as the key usage and the alternative name exist only in version 3.
        gnutls_x509_crt_set_version(crt, 3);
        gnutls_x509_crt_set_serial(crt, &serial, 1);
        const time_t now = std::time(nullptr);
        // Valid from an hour ago until a day from now, so a clock slightly behind still accepts
        // it.
        gnutls_x509_crt_set_activation_time(crt, now - 3600);
        gnutls_x509_crt_set_expiration_time(crt, now + 86400);
        gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(), cn.size());
        gnutls_x509_crt_set_key(crt, key);
    }
};

// What the server was sent.
struct Received {
    std::string method, path, body;
    // A header sent twice keeps its last value, and lookups are case-sensitive.
    std::map<std::string, std::string> headers;  // names as sent
};

// Answers every request with the status and body set, after holding it while hold is set
// (a stall; released at the latest after 20 s or on destruction).
class HttpsServer {
public:
    // The PEM texts are copied into members, so the server does not depend on pki staying alive.
    // When the daemon cannot start, isRunning() is false and port() stays 0.
    explicit HttpsServer(const TestPKI& pki) : cert_(pki.certPem), key_(pki.keyPem) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // One thread per connection lets a held answer block its own connection without stalling
        // the others. The address has port 0, so the system picks a free one.
        daemon_ = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_TLS, 0,
                                   nullptr, nullptr, &HttpsServer::handle, this, MHD_OPTION_HTTPS_MEM_KEY,
                                   key_.c_str(), MHD_OPTION_HTTPS_MEM_CERT, cert_.c_str(), MHD_OPTION_SOCK_ADDR,
                                   reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_NOTIFY_COMPLETED,
                                   &HttpsServer::completed, this, MHD_OPTION_END);
        if (daemon_) port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
    }
    ~HttpsServer() {
        // Wakes held handlers first; stopping the daemon waits for their threads, which could
        // otherwise take up to 20 s.
        release();
        if (daemon_) MHD_stop_daemon(daemon_);
    }
    // The daemon keeps this as its callback argument, so the object must stay where it is.
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    bool isRunning() const { return daemon_ != nullptr; }
    unsigned port() const { return port_; }
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
    // Also applies to requests being held, as handle() reads the answer only after its wait.
    void answer(unsigned status, std::string body) {
        std::lock_guard hold(lock_);
        status_ = status;
        answerBody_ = std::move(body);
    }
    // An answer of its own for one path (a Location header when location is given).
    void route(std::string path, unsigned status, std::string body, std::string location = {}) {
        std::lock_guard hold(lock_);
        // Matches the whole path exactly and replaces an earlier route for it; it takes precedence
        // over answer().
        routes_[std::move(path)] = Route{status, std::move(body), std::move(location)};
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
    // A copy taken under the lock. It includes requests still being held.
    std::vector<Received> received() const {
        std::lock_guard hold(lock_);
        return received_;
    }
    // Counted just before the response is built, so the client may not have it yet. With three
    // requests held and none answered before, received() has 3 entries and this gives 0.
    std::size_t answered() const {
        std::lock_guard hold(lock_);
        return answered_;
    }

private:
    static MHD_Result header(void* cls, MHD_ValueKind, const char* key, const char* value) {
        static_cast<Received*>(cls)->headers[key] = value ? value : "";
        return MHD_YES;
    }
    // Called several times for one request: first to set up its state, then once per piece of
    // body, then with no data left to answer. A body arriving as 3 and 2 bytes takes four calls,
    // and only the last records and answers it.
    static MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                             const char* upload, size_t* uploadSize, void** state) {
        auto* self = static_cast<HttpsServer*>(cls);
        if (!*state) {
            *state = new std::string;
            return MHD_YES;
        }
        auto* body = static_cast<std::string*>(*state);
        if (*uploadSize) {
            // Setting the size to 0 afterwards reports the whole piece as consumed.
            body->append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        Received r;
        r.method = method;
        r.path = url;
        r.body = *body;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &HttpsServer::header, &r);
        unsigned status;
        std::string answerBody, location;
        {
            // A unique_lock, because the wait must give up the mutex for release() and other
            // requests to get in.
            std::unique_lock hold(self->lock_);
            // Copied before r is moved away; the route lookup needs it after the wait.
            const std::string path = r.path;
            self->received_.push_back(std::move(r));
            // Returns at once when nothing is held. After 20 s the answer goes out even though
            // hold_ is still set.
            self->changed_.wait_for(hold, std::chrono::seconds(20), [self] { return !self->hold_; });
            status = self->status_;
            answerBody = self->answerBody_;
            if (auto it = self->routes_.find(path); it != self->routes_.end()) {
                status = it->second.status;
                answerBody = it->second.body;
                location = it->second.location;
            }
            ++self->answered_;
        }
        // answerBody ends with this call while the response may be sent later, so the library
        // needs its own copy.
        MHD_Response* response = MHD_create_response_from_buffer(answerBody.size(), answerBody.data(), MHD_RESPMEM_MUST_COPY);
        if (!location.empty()) MHD_add_response_header(response, "Location", location.c_str());
        MHD_add_response_header(response, "Content-Type", "text/html; charset=utf-8");
        const MHD_Result queued = MHD_queue_response(connection, status, response);
        // Drops only this function's reference; a queued response keeps its own until sent.
        MHD_destroy_response(response);
        return queued;
    }
    // Runs when a request ends, whether answered or broken off, and frees the body string handle()
    // allocated in its first call.
    static void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        delete static_cast<std::string*>(*state);
        *state = nullptr;
    }

    std::string cert_, key_;
    MHD_Daemon* daemon_ = nullptr;
    unsigned port_ = 0;
    mutable std::mutex lock_;  // guards everything below
    // Signalled by release() alone.
    std::condition_variable changed_;
    std::vector<Received> received_;
    std::size_t answered_ = 0;
    unsigned status_ = 200;
    std::string answerBody_ = "ok";
    bool hold_ = false;
    struct Route {
        unsigned status;
        // An empty location sends no Location header.
        std::string body, location;
    };
    std::map<std::string, Route> routes_;
};

}  // namespace testing_https
