#include "core/channels/ADMSSLSession.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Paths.h"

struct ADMSSLSession::Context {
    gnutls_session_t session = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
};

namespace {

// What to append to the system's default priorities so that AES-128-GCM is asked for first
// and every other cipher of the defaults follows in the defaults' order. Only ciphers of the
// defaults are named, so nothing is added that they leave out; without AES-128-GCM among
// them, nothing is appended.
const std::string& preferredCipherOrder() {
    static const std::string order = [] {
        gnutls_priority_t defaults = nullptr;
        if (gnutls_priority_init(&defaults, nullptr, nullptr) != GNUTLS_E_SUCCESS) return std::string();
        const unsigned* list = nullptr;
        const int count = gnutls_priority_cipher_list(defaults, &list);
        std::vector<std::string> others;
        bool found = false;
        for (int i = 0; i < count; ++i) {
            if (list[i] == GNUTLS_CIPHER_AES_128_GCM) {
                found = true;
            } else if (const char* name = gnutls_cipher_get_name(static_cast<gnutls_cipher_algorithm_t>(list[i]))) {
                others.emplace_back(name);
            }
        }
        gnutls_priority_deinit(defaults);
        std::string append;
        if (!found) return append;
        for (const auto& name : others) append += "-" + name + ":";
        for (const auto& name : others) append += "+" + name + ":";
        if (!append.empty()) append.pop_back();
        return append;
    }();
    return order;
}

// GnuTLS pull and push: the session's callbacks in the TLS layer's statuses; would block
// becomes EAGAIN so the TLS layer returns to its caller.
ssize_t pullTrampoline(gnutls_transport_ptr_t connection, void* data, size_t size) {
    std::size_t length = size;
    const std::int32_t status = DMSecureRead(connection, data, &length);
    if (status == kDMErrSSLWouldBlock) {
        errno = EAGAIN;
        return -1;
    }
    if (status != kDMSSLNoError) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(length);
}

ssize_t pushTrampoline(gnutls_transport_ptr_t connection, const void* data, size_t size) {
    auto* session = static_cast<ADMSSLSession*>(connection);
    if (session && session->gathersRecords()) {
        // A synchronous write collects its records and sends them in one transport write.
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        session->gatherBuffer().insert(session->gatherBuffer().end(), bytes, bytes + size);
        return static_cast<ssize_t>(size);
    }
    std::size_t length = size;
    const std::int32_t status = DMSecureWrite(connection, data, &length);
    if (status == kDMErrSSLWouldBlock) {
        errno = EAGAIN;
        return -1;
    }
    if (status != kDMSSLNoError) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(length);
}

// Several records at once: one transport write of all of them, so the underlying channel is
// asked once rather than once per record.
ssize_t vecPushTrampoline(gnutls_transport_ptr_t connection, const giovec_t* iov, int count) {
    auto* session = static_cast<ADMSSLSession*>(connection);
    if (count == 1 || (session && session->gathersRecords())) {
        ssize_t total = 0;
        for (int i = 0; i < count; ++i) {
            const ssize_t n = pushTrampoline(connection, iov[i].iov_base, iov[i].iov_len);
            if (n < 0) return total > 0 ? total : n;
            total += n;
            if (static_cast<size_t>(n) < iov[i].iov_len) break;
        }
        return total;
    }
    std::vector<std::uint8_t>& gathered = session->gatherBuffer();
    gathered.clear();
    for (int i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const std::uint8_t*>(iov[i].iov_base);
        gathered.insert(gathered.end(), bytes, bytes + iov[i].iov_len);
    }
    const ssize_t n = pushTrampoline(connection, gathered.data(), gathered.size());
    gathered.clear();
    return n;
}

std::int32_t statusOf(std::int32_t transportResult) {
    if (transportResult == -1) return kDMErrSSLInternal;
    if (transportResult == 0) return kDMErrSSLWouldBlock;
    return kDMSSLNoError;
}

}  // namespace

extern "C" std::int32_t DMSecureRead(const void* connection, void* data, std::size_t* length) {
    if (!connection || !data || !length) return kDMErrSSLInternal;
    return const_cast<ADMSSLSession*>(static_cast<const ADMSSLSession*>(connection))->SSLReadData(data, length);
}

extern "C" std::int32_t DMSecureWrite(const void* connection, const void* data, std::size_t* length) {
    if (!connection || !data || !length) return kDMErrSSLInternal;
    return const_cast<ADMSSLSession*>(static_cast<const ADMSSLSession*>(connection))->SSLWriteData(data, length);
}

std::string DMSSLAnchorsFolder() { return platform::paths::systemPreferences() + "/tls-anchors"; }

std::vector<std::string> DMSSLAnchorFiles() {
    std::set<std::string> files;  // sorted, so the order does not depend on the folder
    std::error_code ec;
    for (std::filesystem::directory_iterator it(DMSSLAnchorsFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".pem" && it->is_regular_file(ec)) files.insert(it->path().string());
    }
    return {files.begin(), files.end()};
}

std::unique_ptr<ADMSSLSession> ADMSSLSession::create(IDMSSLSessionTransport* transport, DMSSLTrust trust) {
    if (!transport || trust.hostName.empty()) return nullptr;
    std::unique_ptr<ADMSSLSession> session(new ADMSSLSession());
    session->transport_ = transport;
    session->trust_ = std::move(trust);
    if (!session->createContext() || !session->setupCallbacks() || !session->setupCertificateValidation())
        return nullptr;
    return session;
}

ADMSSLSession::~ADMSSLSession() {
    close();
    releaseContext();
}

bool ADMSSLSession::createContext() {
    context_ = std::make_unique<Context>();
    if (gnutls_init(&context_->session, GNUTLS_CLIENT) != GNUTLS_E_SUCCESS) {
        context_->session = nullptr;
        return false;
    }
    // The system's defaults, with AES-128-GCM asked for first: it is TLS 1.3's mandatory suite
    // and, with AES instructions, the cheapest per record.
    const std::string& order = preferredCipherOrder();
    if (!order.empty() &&
        gnutls_set_default_priority_append(context_->session, order.c_str(), nullptr, 0) == GNUTLS_E_SUCCESS)
        return true;
    return gnutls_set_default_priority(context_->session) == GNUTLS_E_SUCCESS;
}

bool ADMSSLSession::setupCallbacks() {
    gnutls_transport_set_ptr(context_->session, this);
    gnutls_transport_set_pull_function(context_->session, pullTrampoline);
    gnutls_transport_set_push_function(context_->session, pushTrampoline);
    gnutls_transport_set_vec_push_function(context_->session, vecPushTrampoline);
    return true;
}

// The chain and the host name are checked inside the handshake, so an untrusted server is
// refused before any application data is sent.
bool ADMSSLSession::setupCertificateValidation() {
    if (gnutls_certificate_allocate_credentials(&context_->credentials) != GNUTLS_E_SUCCESS) {
        context_->credentials = nullptr;
        return false;
    }
    int loaded = 0;
    if (!trust_.anchorsFile.empty()) {
        loaded = gnutls_certificate_set_x509_trust_file(context_->credentials, trust_.anchorsFile.c_str(),
                                                        GNUTLS_X509_FMT_PEM);
    } else {
        const int system = gnutls_certificate_set_x509_system_trust(context_->credentials);
        if (system > 0) loaded += system;
        for (const auto& file : DMSSLAnchorFiles()) {
            const int added =
                gnutls_certificate_set_x509_trust_file(context_->credentials, file.c_str(), GNUTLS_X509_FMT_PEM);
            if (added > 0) loaded += added;
        }
    }
    if (loaded <= 0) return false;
    if (gnutls_credentials_set(context_->session, GNUTLS_CRD_CERTIFICATE, context_->credentials) != GNUTLS_E_SUCCESS)
        return false;
    // Server name indication only for names, not for addresses.
    unsigned char address[sizeof(in6_addr)];
    const bool isAddress = ::inet_pton(AF_INET, trust_.hostName.c_str(), address) == 1 ||
                           ::inet_pton(AF_INET6, trust_.hostName.c_str(), address) == 1;
    if (!isAddress)
        gnutls_server_name_set(context_->session, GNUTLS_NAME_DNS, trust_.hostName.data(), trust_.hostName.size());
    gnutls_session_set_verify_cert(context_->session, trust_.hostName.c_str(), 0);
    return true;
}

void ADMSSLSession::releaseContext() {
    if (!context_) return;
    if (context_->session) gnutls_deinit(context_->session);
    if (context_->credentials) gnutls_certificate_free_credentials(context_->credentials);
    context_.reset();
}

bool ADMSSLSession::handshake() {
    if (connected_) return true;
    if (failed_ || !context_) return false;
    int result;
    do {
        result = gnutls_handshake(context_->session);
    } while (result < 0 && !gnutls_error_is_fatal(result) && result != GNUTLS_E_AGAIN);
    if (result == GNUTLS_E_SUCCESS) {
        connected_ = true;
        return true;
    }
    // The handshake runs over synchronous transport I/O: would block here means the
    // transport gave up, so the handshake is over either way. The server learns why.
    failed_ = true;
    if (result != GNUTLS_E_AGAIN && result != GNUTLS_E_PUSH_ERROR && result != GNUTLS_E_PULL_ERROR)
        gnutls_alert_send_appropriate(context_->session, result);
    return false;
}

std::int32_t ADMSSLSession::readData(void* buffer, std::size_t length, std::size_t* processed) {
    if (processed) *processed = 0;
    if (!handshake()) return -1;
    // Would block also comes back after a post-handshake message (a session ticket) was
    // taken in; only a transport that would block ends the call without plaintext.
    ssize_t n;
    int postHandshake = 0;
    do {
        pullWouldBlock_ = false;
        n = gnutls_record_recv(context_->session, buffer, length);
        if (n == GNUTLS_E_AGAIN && !pullWouldBlock_) {
            if (++postHandshake > kMostPostHandshakeMessages) return -1;
            continue;
        }
        if (n == GNUTLS_E_AGAIN) return 0;
    } while (n == GNUTLS_E_INTERRUPTED || n == GNUTLS_E_REHANDSHAKE || n == GNUTLS_E_AGAIN);
    // A peer that ends the connection before a whole record is a failure, not an end.
    if (n <= 0) return -1;
    if (processed) *processed = static_cast<std::size_t>(n);
    return 1;
}

std::int32_t ADMSSLSession::writeData(const void* bytes, std::size_t length, std::size_t* processed) {
    if (processed) *processed = 0;
    if (!handshake()) return -1;
    // Records that never reached the transport whole leave a gap in the record sequence the
    // server cannot read past.
    if (writeBroken_) return -1;
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    if (writeBlocked_) {
        // Resuming: the records in flight are offered again; the transport answers done once
        // its write of them ended (no new bytes).
        const std::int32_t status = pushGathered();
        if (status == kDMErrSSLWouldBlock) return 0;
        writeBlocked_ = false;
        const std::size_t confirmed = std::exchange(gatheredPlaintext_, 0);
        if (status != kDMSSLNoError) {
            writeBroken_ = true;
            abandonWrite();
            return -1;
        }
        if (processed) *processed = confirmed;
        if (aheadPlaintext_ == 0) return 1;
        // The batch encrypted while the last one was in flight leaves at once.
        const std::size_t plaintext = std::exchange(aheadPlaintext_, 0);
        const std::size_t next = confirmed + plaintext;
        if (!begin || length < next) {  // not the plaintext those records carry
            writeBroken_ = true;
            abandonWrite();
            return -1;
        }
        std::swap(gather_, ahead_);
        ahead_.clear();
        return sendBatch(plaintext, begin + next, length - next, processed);
    }
    if (!begin || length == 0) return -1;
    // Up to one flush's worth of records leave in one transport write, as in writeAll.
    const std::size_t taken = gatherRecords(begin, std::min(length, kMostGatheredPlaintext));
    if (taken == 0) return -1;
    return sendBatch(taken, begin + taken, length - taken, processed);
}

// Hands gather_ (the records of plaintext bytes) to the transport. While an asynchronous
// transport writes them, the next flush's worth of [next, next + left) is encrypted, so the
// cipher pass and the transport's write overlap.
std::int32_t ADMSSLSession::sendBatch(std::size_t plaintext, const std::uint8_t* next, std::size_t left,
                                      std::size_t* processed) {
    const std::int32_t status = pushGathered();
    if (status == kDMErrSSLWouldBlock) {
        gatheredPlaintext_ = plaintext;
        writeBlocked_ = true;
        if (left > 0) {
            std::swap(gather_, ahead_);
            aheadPlaintext_ = gatherRecords(next, std::min(left, kMostGatheredPlaintext));
            std::swap(gather_, ahead_);
            if (aheadPlaintext_ == 0) writeBroken_ = true;  // the batch in flight still ends
        }
        return 0;
    }
    if (status != kDMSSLNoError) {
        writeBroken_ = true;
        abandonWrite();
        return -1;
    }
    if (processed) *processed += plaintext;
    return 1;
}

void ADMSSLSession::abandonWrite() {
    if (writeBlocked_ || aheadPlaintext_ > 0 || !gather_.empty() || !ahead_.empty()) writeBroken_ = true;
    writeBlocked_ = false;
    gatheredPlaintext_ = aheadPlaintext_ = 0;
    gather_.clear();
    ahead_.clear();
}

// Encrypts length bytes into gather_; the plaintext taken, all of it or 0 on a failure.
std::size_t ADMSSLSession::gatherRecords(const void* bytes, std::size_t length) {
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    gather_.clear();
    gather_.reserve(length + length / 64 + 1024);  // room for the records' headers and tags
    gathering_ = true;
    std::size_t taken = 0;
    while (taken < length) {
        const ssize_t n = gnutls_record_send(context_->session, begin + taken, length - taken);
        if (n == GNUTLS_E_INTERRUPTED) continue;
        if (n < 0) break;  // would block cannot come from a gathering push
        taken += static_cast<std::size_t>(n);
    }
    gathering_ = false;
    if (taken == length) return taken;
    gather_.clear();
    return 0;
}

// The gathered records through the context's write callback.
std::int32_t ADMSSLSession::pushGathered() {
    std::size_t length = gather_.size();
    const std::int32_t status = DMSecureWrite(this, gather_.data(), &length);
    if (status != kDMErrSSLWouldBlock) gather_.clear();
    return status;
}

std::int32_t ADMSSLSession::writeAll(const void* bytes, std::size_t length, std::size_t* processed) {
    if (processed) *processed = 0;
    if (!handshake()) return -1;
    if (writeBroken_ || !bytes || length == 0) return -1;
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < length) {
        // The records of up to one flush's worth of plaintext are collected as the TLS layer
        // pushes them, then leave in one transport write: one copy, one underlying call.
        const std::size_t part = std::min(length - done, kMostGatheredPlaintext);
        const std::size_t taken = gatherRecords(begin + done, part);
        const std::int32_t flushed =
            taken == part ? statusOf(transport_->secureWriteRecords(gather_)) : kDMErrSSLInternal;
        gather_.clear();
        if (flushed != kDMSSLNoError) {
            writeBroken_ = true;  // records the server did not get whole
            return -1;
        }
        done += taken;
        if (processed) *processed = done;
    }
    return 1;
}

std::size_t ADMSSLSession::bufferedPlaintext() const {
    return context_ && context_->session ? gnutls_record_check_pending(context_->session) : 0;
}

std::int32_t ADMSSLSession::SSLReadData(void* data, std::size_t* length) {
    const std::int32_t status = statusOf(transport_->secureReadData(data, length));
    if (status == kDMErrSSLWouldBlock) pullWouldBlock_ = true;
    return status;
}

std::int32_t ADMSSLSession::SSLWriteData(const void* data, std::size_t* length) {
    return statusOf(transport_->secureWriteData(data, length));
}

void ADMSSLSession::close() {
    if (context_ && context_->session && connected_) {
        connected_ = false;
        // Records encrypted ahead of a write that close cut short go first, so the alert
        // follows the record sequence the server has.
        if (!ahead_.empty()) {
            std::size_t length = ahead_.size();
            (void)DMSecureWrite(this, ahead_.data(), &length);
            ahead_.clear();
        }
        gnutls_bye(context_->session, GNUTLS_SHUT_WR);
    }
}
