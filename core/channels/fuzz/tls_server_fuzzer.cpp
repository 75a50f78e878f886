// A TLS client session against a server in the same process, the input deciding what the
// server sends after the handshake (data, key updates, tickets, alerts, raw or damaged
// records), how the transport hands bytes over (a few at a time, would block, failing) and
// what the client calls (reads, writes resumed or abandoned, synchronous writes). The key,
// certificate and trust are made once per process, so each input costs one handshake.
//
// Input: a script of one-byte operations, each followed by its arguments.
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "core/channels/ADMSSLSession.h"

namespace {

constexpr char kHostName[] = "printer.test";

// Reads the script; past its end every read gives zeros.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::size_t number16() { return (std::size_t{byte()} << 8) | byte(); }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        n = std::min(n, size_ - std::min(at_, size_));
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The server's key and certificate and the PEM file the client trusts; made once.
struct Identity {
    gnutls_certificate_credentials_t server = nullptr;
    gnutls_datum_t ticketKey{};
    std::string anchorsFile;

    Identity() {
        gnutls_x509_privkey_t key;
        gnutls_x509_crt_t cert;
        gnutls_x509_privkey_init(&key);
        gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        gnutls_x509_crt_init(&cert);
        gnutls_x509_crt_set_version(cert, 3);
        const unsigned char serial[] = {1};
        gnutls_x509_crt_set_serial(cert, serial, sizeof serial);
        gnutls_x509_crt_set_activation_time(cert, std::time(nullptr) - 3600);
        gnutls_x509_crt_set_expiration_time(cert, std::time(nullptr) + 86400);
        gnutls_x509_crt_set_dn_by_oid(cert, GNUTLS_OID_X520_COMMON_NAME, 0, kHostName, sizeof kHostName - 1);
        gnutls_x509_crt_set_subject_alt_name(cert, GNUTLS_SAN_DNSNAME, kHostName, sizeof kHostName - 1,
                                             GNUTLS_FSAN_SET);
        gnutls_x509_crt_set_key(cert, key);
        gnutls_x509_crt_set_basic_constraints(cert, 1, -1);
        gnutls_x509_crt_sign2(cert, cert, key, GNUTLS_DIG_SHA256, 0);
        gnutls_certificate_allocate_credentials(&server);
        gnutls_certificate_set_x509_key(server, &cert, 1, key);

        gnutls_datum_t pem{};
        gnutls_x509_crt_export2(cert, GNUTLS_X509_FMT_PEM, &pem);
        char path[] = "/tmp/tls-fuzz-anchor-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0 || ::write(fd, pem.data, pem.size) != static_cast<ssize_t>(pem.size)) std::abort();
        ::close(fd);
        anchorsFile = path;
        gnutls_free(pem.data);
        gnutls_x509_crt_deinit(cert);
        gnutls_x509_privkey_deinit(key);
        gnutls_session_ticket_key_generate(&ticketKey);
        std::atexit([] { ::unlink(identity().anchorsFile.c_str()); });
    }

    static Identity& identity() {
        static Identity* made = new Identity();
        return *made;
    }
};

// A client stream byte at an offset: what the server must read back in order.
std::uint8_t clientByte(std::size_t offset) { return static_cast<std::uint8_t>(offset * 131 + 7); }

// Both ends of the connection: the client's transport, and the server fed from it.
class Wire : public IDMSSLSessionTransport {
public:
    Wire() {
        gnutls_init(&server_, GNUTLS_SERVER | GNUTLS_NONBLOCK);
        gnutls_set_default_priority(server_);
        gnutls_credentials_set(server_, GNUTLS_CRD_CERTIFICATE, Identity::identity().server);
        gnutls_session_ticket_enable_server(server_, &Identity::identity().ticketKey);
        gnutls_transport_set_ptr(server_, this);
        gnutls_transport_set_push_function(server_, [](gnutls_transport_ptr_t p, const void* data, size_t size) {
            auto* wire = static_cast<Wire*>(p);
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            wire->toClient_.insert(wire->toClient_.end(), bytes, bytes + size);
            return static_cast<ssize_t>(size);
        });
        gnutls_transport_set_pull_function(server_, [](gnutls_transport_ptr_t p, void* data, size_t size) -> ssize_t {
            auto* wire = static_cast<Wire*>(p);
            if (wire->toServer_.empty()) {
                gnutls_transport_set_errno(wire->server_, EAGAIN);
                return -1;
            }
            const std::size_t n = std::min(size, wire->toServer_.size());
            std::copy_n(wire->toServer_.begin(), n, static_cast<std::uint8_t*>(data));
            wire->toServer_.erase(wire->toServer_.begin(), wire->toServer_.begin() + static_cast<long>(n));
            return static_cast<ssize_t>(n);
        });
    }
    ~Wire() override { gnutls_deinit(server_); }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // The transport, as the client's session sees it.
    std::int32_t secureReadData(void* data, std::size_t* length) override {
        if (readsBlocked_ > 0) {
            --readsBlocked_;
            *length = 0;
            return 0;
        }
        if (toClient_.empty()) serve();
        if (toClient_.empty()) {
            *length = 0;
            return closed_ ? -1 : 0;
        }
        const std::size_t n = std::min({*length, toClient_.size(), chunk_});
        std::copy_n(toClient_.begin(), n, static_cast<std::uint8_t*>(data));
        toClient_.erase(toClient_.begin(), toClient_.begin() + static_cast<long>(n));
        *length = n;
        return 1;
    }
    std::int32_t secureWriteData(const void* data, std::size_t* length) override {
        if (writesFail_) return -1;
        if (writesBlocked_ > 0) {
            --writesBlocked_;
            *length = 0;
            return 0;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        toServer_.insert(toServer_.end(), bytes, bytes + *length);
        serve();
        return 1;
    }

    // Runs the server on what the client sent: the handshake, then reading its plaintext,
    // which must be the client's stream in order while nothing was tampered with.
    void serve() {
        if (!handshaken_) {
            int result;
            do {
                result = gnutls_handshake(server_);
            } while (result == GNUTLS_E_INTERRUPTED);
            if (result == GNUTLS_E_SUCCESS) handshaken_ = true;
            else if (gnutls_error_is_fatal(result)) closed_ = true;
            if (!handshaken_) return;
        }
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = gnutls_record_recv(server_, buffer, sizeof buffer);
            if (n <= 0) {
                if (n == 0 || (n < 0 && gnutls_error_is_fatal(static_cast<int>(n)))) closed_ = true;
                return;
            }
            for (ssize_t i = 0; i < n; ++i)
                if (!tampered_ && buffer[i] != clientByte(received_++)) __builtin_trap();
        }
    }

    gnutls_session_t server_ = nullptr;
    std::deque<std::uint8_t> toClient_, toServer_;
    std::deque<std::uint8_t> plaintextToClient_;  // sent by the server, not yet read
    std::size_t chunk_ = 1 << 16;                 // bytes a client read takes at most
    int readsBlocked_ = 0, writesBlocked_ = 0;    // transport calls still answering would block
    bool writesFail_ = false;
    bool handshaken_ = false, closed_ = false;
    bool tampered_ = false;                       // the stream was changed: no order to check
    std::size_t received_ = 0;                    // client bytes the server read
};

// The client's writes: one operation's plaintext offered again from its first byte not yet
// reported processed, as long as the session answers would block (within a few turns).
void clientWrite(ADMSSLSession& client, Wire& wire, std::size_t length, std::size_t* offset, bool synchronous) {
    if (length == 0) return;
    std::vector<std::uint8_t> plaintext(length);
    for (std::size_t i = 0; i < length; ++i) plaintext[i] = clientByte(*offset + i);
    std::size_t done = 0;
    if (synchronous) {
        std::size_t processed = 0;
        (void)client.writeAll(plaintext.data(), length, &processed);
        if (processed > length) __builtin_trap();
        *offset += processed;
        return;
    }
    for (int turn = 0; turn < 8 && done < length; ++turn) {
        std::size_t processed = 0;
        const std::int32_t status = client.writeData(plaintext.data() + done, length - done, &processed);
        if (processed > length - done) __builtin_trap();
        done += processed;
        if (status < 0) break;
        if (status == 0 && turn >= 4) wire.writesBlocked_ = 0;  // the transport's write ends
    }
    if (done < length) client.abandonWrite();
    *offset += done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    Wire wire;
    auto client = ADMSSLSession::create(&wire, DMSSLTrust{kHostName, Identity::identity().anchorsFile});
    if (!client) return 0;
    if (!client->handshake()) __builtin_trap();  // nothing is in the way yet
    std::size_t clientOffset = 0;
    std::vector<std::uint8_t> buffer;
    for (int ops = 0; ops < 64 && !script.done(); ++ops) {
        switch (script.byte() % 15) {
            case 0: {  // server data, a pattern the client must read back in order
                const std::size_t n = script.number16() % 20000 + 1;
                std::vector<std::uint8_t> plain(n);
                for (auto& b : plain) {
                    b = static_cast<std::uint8_t>(wire.plaintextToClient_.size() * 7 + 3);
                    wire.plaintextToClient_.push_back(b);
                }
                for (std::size_t sent = 0; sent < n;) {  // a record holds 16 KiB at most
                    const ssize_t k = gnutls_record_send(wire.server_, plain.data() + sent, n - sent);
                    if (k <= 0) {
                        wire.tampered_ = true;
                        break;
                    }
                    sent += static_cast<std::size_t>(k);
                }
                break;
            }
            case 1:
                (void)gnutls_session_key_update(wire.server_, (script.byte() & 1) ? GNUTLS_KU_PEER : 0);
                break;
            case 2: (void)gnutls_session_ticket_send(wire.server_, 1 + script.byte() % 3, 0); break;
            case 3:
                (void)gnutls_alert_send(wire.server_, (script.byte() & 1) ? GNUTLS_AL_FATAL : GNUTLS_AL_WARNING,
                                        static_cast<gnutls_alert_description_t>(script.byte()));
                wire.tampered_ = true;
                break;
            case 4: (void)gnutls_bye(wire.server_, GNUTLS_SHUT_WR); break;
            case 5: {  // raw bytes from a hostile server
                const auto raw = script.bytes(script.byte());
                wire.toClient_.insert(wire.toClient_.end(), raw.begin(), raw.end());
                wire.tampered_ = true;
                break;
            }
            case 6: {  // a damaged byte
                const std::size_t at = script.number16();
                const std::uint8_t flip = script.byte() | 1;
                if (!wire.toClient_.empty()) wire.toClient_[at % wire.toClient_.size()] ^= flip;
                wire.tampered_ = true;
                break;
            }
            case 7: wire.chunk_ = script.number16() % 4096 + 1; break;
            case 8: wire.readsBlocked_ = script.byte() % 4; break;
            case 9: {
                const std::size_t n = script.number16() % 32768 + 1;
                buffer.resize(n);
                std::size_t processed = 0;
                const std::int32_t status = client->readData(buffer.data(), n, &processed);
                if (processed > n || (status != 1 && processed != 0)) __builtin_trap();
                for (std::size_t i = 0; i < processed && !wire.tampered_; ++i) {
                    if (wire.plaintextToClient_.empty() || wire.plaintextToClient_.front() != buffer[i]) __builtin_trap();
                    wire.plaintextToClient_.pop_front();
                }
                if (status < 0) wire.tampered_ = true;  // a failed read may have taken bytes with it
                break;
            }
            case 10: clientWrite(*client, wire, script.number16() % 300000, &clientOffset, false); break;
            case 11: clientWrite(*client, wire, script.number16() % 300000, &clientOffset, true); break;
            case 12: client->abandonWrite(); break;
            case 13: wire.writesBlocked_ = script.byte() % 6; break;
            case 14: wire.writesFail_ = (script.byte() & 1) != 0; break;
        }
        // Whatever happened, the server's reading of the client's stream stays in order.
        if (wire.received_ > clientOffset && !wire.tampered_) __builtin_trap();
        (void)client->bufferedPlaintext();
    }
    client->close();
    return 0;
}
