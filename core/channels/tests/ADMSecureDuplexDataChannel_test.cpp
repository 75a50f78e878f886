// labels: concurrency
#include "core/channels/ADMSecureDuplexDataChannel.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ChannelTestSupport.h"

using namespace channeltest;

namespace {

// GnuTLS allocates the text and leaves it to the caller, so it is copied into a string and freed
// with gnutls_free. A failure gives an empty string.
std::string exportPem(gnutls_x509_crt_t crt) {
    gnutls_datum_t out{};
    if (gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out) != 0) return {};
    std::string pem(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

// The private key counterpart, with the same ownership rule. The PEM text is not encrypted, so it
// can be loaded without a password.
std::string exportKeyPem(gnutls_x509_privkey_t key) {
    gnutls_datum_t out{};
    if (gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out) != 0) return {};
    std::string pem(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

// A CA and a server certificate for "printer.test", made for the test run.
struct TestPKI {
    // The CA has to exist first because its key signs the server certificate. In both cases
    // signing comes last: the signature covers the fields set before it, and a later change would
    // invalidate it.
    TestPKI() {
        gnutls_x509_privkey_init(&caKey);
        gnutls_x509_privkey_generate(caKey, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        gnutls_x509_crt_init(&ca);
        prepare(ca, caKey, "Test CA", 1);
        // The 1 marks the certificate as a CA and -1 sets no limit on the path length. Without the
        // CA mark, a verifier would not accept it as the issuer of the server certificate.
        gnutls_x509_crt_set_basic_constraints(ca, 1, -1);
        gnutls_x509_crt_set_key_usage(ca, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN);
        // The same certificate is given as subject and issuer, which makes it self-signed: a root
        // that a client can use as its anchor.
        gnutls_x509_crt_sign2(ca, ca, caKey, GNUTLS_DIG_SHA256, 0);

        gnutls_x509_privkey_t key;
        gnutls_x509_privkey_init(&key);
        gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        gnutls_x509_crt_t crt;
        gnutls_x509_crt_init(&crt);
        prepare(crt, key, "printer.test", 2);
        gnutls_x509_crt_set_basic_constraints(crt, 0, -1);
        gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE);
        // Marks the certificate for use by a TLS server, the purpose a client expects when it
        // checks the other side.
        gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0);
        const std::string san = "printer.test";
        // The host name check works on this DNS name. A channel made for "printer.test" matches
        // it, and one made for "other.test" must be refused although the chain is good.
        gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, san.data(), san.size(), GNUTLS_FSAN_SET);
        gnutls_x509_crt_sign2(crt, ca, caKey, GNUTLS_DIG_SHA256, 0);
        // What the tests need later is kept as PEM text, so the server's certificate and key
        // handles can be freed right away. The CA's handles stay until the destructor.
        caPem = exportPem(ca);
        certPem = exportPem(crt);
        keyPem = exportKeyPem(key);
        gnutls_x509_crt_deinit(crt);
        gnutls_x509_privkey_deinit(key);
    }
    ~TestPKI() {
        gnutls_x509_crt_deinit(ca);
        gnutls_x509_privkey_deinit(caKey);
    }
    // Sets what both certificates have in common. Extensions need version 3, and the serials 1 and
    // 2 keep the two certificates of one issuer distinct.
    static void prepare(gnutls_x509_crt_t crt, gnutls_x509_privkey_t key, const std::string& cn, unsigned char serial) {
        gnutls_x509_crt_set_version(crt, 3);
        gnutls_x509_crt_set_serial(crt, &serial, 1);
        const time_t now = std::time(nullptr);
        // Valid from an hour ago until a day from now, so the certificate is already in force when
        // the first handshake checks it.
        gnutls_x509_crt_set_activation_time(crt, now - 3600);
        gnutls_x509_crt_set_expiration_time(crt, now + 86400);
        gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(), cn.size());
        gnutls_x509_crt_set_key(crt, key);
    }

    // Both handles belong to this object and are freed once in the destructor, so TestPKI is
    // passed by reference and not copied.
    gnutls_x509_privkey_t caKey;
    gnutls_x509_crt_t ca;
    std::string caPem, certPem, keyPem;
};

// A folder of its own holding PEM files.
struct TempDir {
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "secure-channel-XXXXXX").string();
        // mkdtemp replaces the X characters in place and returns a pointer into pattern. The
        // string must therefore be writable, and the result is copied into path before pattern
        // goes away.
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const {
        const auto file = (std::filesystem::path(path) / name).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned to someone who opens it.
        std::ofstream(file) << text;
        return file;
    }
    std::string path;
};

// The printer's side: a GnuTLS server on the socketpair's peer end, running a script.
class TLSServer {
public:
    // Collect keeps what it receives (collected()); SendThenHold sends toSend in records of
    // GnuTLS's size, then receives.
    enum class Script { Echo, SendThenHold, TruncatedRecord, DrainAfterRelease, CorruptRecord, Collect };

    // Loads the certificate and key before the thread starts, since serve() uses the credentials
    // at once. The PKI is needed only during construction, while the descriptor must stay open
    // until the destructor has joined the thread.
    TLSServer(int fd, const TestPKI& pki, Script script, platform::Data toSend = {})
        : toSend_(std::move(toSend)) {
        gnutls_certificate_allocate_credentials(&credentials_);
        // gnutls_datum_t has a non-const data pointer although the text is only read here, hence
        // the casts.
        const gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(pki.certPem.data())),
                                  static_cast<unsigned>(pki.certPem.size())};
        const gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(pki.keyPem.data())),
                                 static_cast<unsigned>(pki.keyPem.size())};
        gnutls_certificate_set_x509_key_mem(credentials_, &cert, &key, GNUTLS_X509_FMT_PEM);
        thread_ = std::thread([this, fd, script] { serve(fd, script); });
    }
    ~TLSServer() {
        // The order matters: the flag ends the loops in serve(), the join waits for the thread to
        // leave the session, and only then may the credentials used by that session be freed.
        stop_ = true;
        thread_.join();
        gnutls_certificate_free_credentials(credentials_);
    }
    bool handshakeDone() const { return handshakeDone_; }
    void release() { release_ = true; }
    // Counts decrypted application bytes only. Handshake traffic does not show here, so 0 means
    // that no payload got through.
    std::uint64_t applicationBytes() const { return received_; }
    // What Collect received once it holds count bytes, or after seconds.
    platform::Data collected(std::size_t count, double seconds) {
        std::unique_lock guard(lock_);
        // The predicate is checked under the lock, so bytes that arrived before the wait began are
        // not missed. After a time-out the shorter data is returned, and the caller's comparison
        // reports it.
        collectedChanged_.wait_for(guard, std::chrono::duration<double>(seconds),
                                   [&] { return collected_.size() >= count; });
        return collected_;
    }
    gnutls_cipher_algorithm_t cipher() const { return cipher_; }

private:
    // Runs the whole life of one session on the server thread: handshake, then what the script
    // sends or waits for, then a receive loop until the client ends, an error occurs or the
    // destructor sets stop_. A failed handshake skips everything in between, so handshakeDone_
    // stays false and no bytes are counted.
    void serve(int fd, Script script) {
        gnutls_session_t session;
        gnutls_init(&session, GNUTLS_SERVER);
        gnutls_set_default_priority(session);
        gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
        gnutls_transport_set_int(session, fd);
        // Ten seconds at most for the handshake, so a client that never starts one does not hold
        // the thread for good.
        gnutls_handshake_set_timeout(session, 10000);
        // A receive gives up after 100 milliseconds with GNUTLS_E_TIMEDOUT. This is what lets the
        // receive loop look at stop_ while the client is silent.
        gnutls_record_set_timeout(session, 100);
        int result;
        // GnuTLS may return from a handshake with an error that is not fatal and expects to be
        // called again. Only success or a fatal error ends the loop.
        do {
            result = gnutls_handshake(session);
        } while (result < 0 && !gnutls_error_is_fatal(result));
        if (result == 0) {
            // Stored before handshakeDone_ is set, so a thread that sees the flag also sees the
            // negotiated cipher.
            cipher_ = gnutls_cipher_get(session);
            handshakeDone_ = true;
            if (script == Script::TruncatedRecord) {
                // A record header announcing 100 bytes, 10 of them, then the end of the stream.
                const std::uint8_t partial[15] = {0x17, 0x03, 0x03, 0x00, 0x64, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
                ::send(fd, partial, sizeof partial, MSG_NOSIGNAL);
                ::shutdown(fd, SHUT_WR);
            } else if (script == Script::CorruptRecord) {
                // A whole application-data record whose body no key opens.
                std::uint8_t record[5 + 40] = {0x17, 0x03, 0x03, 0x00, 40};
                // A fixed pattern in place of ciphertext: the header announces 40 bytes and all 40
                // are sent, so the client gets a whole record and fails on its content, not on its
                // length.
                for (int i = 5; i < 45; ++i) record[i] = static_cast<std::uint8_t>(i * 37);
                ::send(fd, record, sizeof record, MSG_NOSIGNAL);
            } else if (script == Script::DrainAfterRelease) {
                while (!stop_ && !release_) std::this_thread::yield();
            } else {
                // A client that stops reading must not hold the server (and the test) forever.
                const timeval step{0, 100 * 1000};
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &step, sizeof step);
                // One call sends at most one record, so the loop moves on by what was accepted.
                // With an empty toSend_, as in the Echo and Collect tests, it is skipped and the
                // server goes straight to receiving.
                for (std::size_t sent = 0; sent < toSend_.size() && !stop_;) {
                    const ssize_t n = gnutls_record_send(session, toSend_.data() + sent, toSend_.size() - sent);
                    // The send time-out set above shows up as GNUTLS_E_AGAIN. The call is then
                    // repeated with the same data, as GnuTLS requires for an interrupted send, and
                    // stop_ is checked in between.
                    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
            }
            std::vector<std::uint8_t> buffer(64 * 1024);
            // The truncated script has already shut down its sending side and has nothing to
            // receive. The others stay here so that the connection remains up while the client
            // works.
            while (!stop_ && script != Script::TruncatedRecord) {
                const ssize_t n = gnutls_record_recv(session, buffer.data(), buffer.size());
                if (n == GNUTLS_E_TIMEDOUT || n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
                // Zero means that the client closed the session, and a negative value left over
                // after the check above is a real error. Both end the loop.
                if (n <= 0) break;
                if (script == Script::Collect) {
                    {
                        std::lock_guard guard(lock_);
                        collected_.insert(collected_.end(), buffer.begin(), buffer.begin() + n);
                    }
                    // Notified after the lock is released, so the waiting thread does not wake up
                    // only to block on the mutex.
                    collectedChanged_.notify_all();
                }
                received_ += static_cast<std::uint64_t>(n);
                if (script == Script::Echo) gnutls_record_send(session, buffer.data(), static_cast<std::size_t>(n));
            }
        }
        gnutls_deinit(session);
    }

    gnutls_certificate_credentials_t credentials_ = nullptr;
    platform::Data toSend_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> handshakeDone_{false};
    std::atomic<gnutls_cipher_algorithm_t> cipher_{GNUTLS_CIPHER_UNKNOWN};
    // Used by DrainAfterRelease alone: until it is set, that script reads nothing, so a large
    // write from the client backs up.
    std::atomic<bool> release_{false};
    std::atomic<std::uint64_t> received_{0};
    std::mutex lock_;
    platform::Data collected_;
    std::condition_variable collectedChanged_;
    std::thread thread_;
};

// Gives each test a socket pair, a recording delegate and a folder with the CA file. A TLSServer
// declared in a test body is destroyed before these members, so its thread has stopped before the
// descriptor it uses goes away.
struct SecureFixture : ::testing::Test {
    void SetUp() override { anchors = dir.write("ca.pem", pki().caPem); }
    static const TestPKI& pki() {
        // A local static is built on first use and then shared, so the key generation is paid for
        // once and not for every test.
        static TestPKI shared;
        return shared;
    }
    // Wraps the fixture's plain channel in a TLS one for the given host and anchors. The delegate
    // is set before the opening so that it hears of everything that follows. The result is null if
    // creation was refused, which the tests assert.
    std::shared_ptr<ADMSecureDuplexDataChannel> makeChannel(const std::string& host, const std::string& anchorFile) {
        auto secure = ADMSecureDuplexDataChannel::create(pair.channel, DMSSLTrust{host, anchorFile});
        if (secure) {
            secure->setDelegate(delegate);
            // Opening succeeds even for a server that will be refused, because the certificate is
            // checked in the handshake and that runs inside the first transfer.
            EXPECT_TRUE(secure->open());
        }
        return secure;
    }

    TempDir dir;
    std::string anchors;
    SocketPairChannel pair;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

}  // namespace

TEST_F(SecureFixture, SynchronousEchoAfterAGoodHandshake) {
    TLSServer server(pair.peer(), pki(), TLSServer::Script::Echo);
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    // A TLS record carries at most 16384 bytes of plaintext, so 40000 bytes need at least three
    // records each way.
    const platform::Data payload = bytes(40000);  // more than one record
    platform::Dictionary error;
    ASSERT_TRUE(secure->writeData(&payload, 10.0, &error)) << code(error);
    platform::Data echoed;
    ASSERT_TRUE(secure->readDataOfLength(&echoed, payload.size(), 10.0, &error)) << code(error);
    EXPECT_TRUE(echoed == payload);
    secure->close();
    // Once closed, the channel refuses the write with the not-open code and does not try another
    // handshake.
    EXPECT_FALSE(secure->writeData(&payload, 10.0, &error));
    EXPECT_EQ(code(error), kDMDataChannelNotOpen);
}

// A server that follows the client's order (GnuTLS's default) gets AES-128-GCM asked for
// first; the other ciphers of the defaults stay allowed.
TEST_F(SecureFixture, AES128GCMIsAskedForFirst) {
    gnutls_priority_t defaults = nullptr;
    // A null priority string selects the library's default set, the same one the server in this
    // file uses.
    ASSERT_EQ(gnutls_priority_init(&defaults, nullptr, nullptr), GNUTLS_E_SUCCESS);
    const unsigned* list = nullptr;
    const int count = gnutls_priority_cipher_list(defaults, &list);
    // A negative count would be an error code. Taking at least 0 turns it into an empty range, so
    // the search finds nothing and the test is skipped.
    const unsigned* end = list + std::max(count, 0);
    const bool offered = std::find(list, end, unsigned(GNUTLS_CIPHER_AES_128_GCM)) != end;
    // The list belongs to the priority object, so the search above has to be finished before the
    // object is freed.
    gnutls_priority_deinit(defaults);
    if (!offered) GTEST_SKIP() << "the system's defaults leave AES-128-GCM out";
    TLSServer server(pair.peer(), pki(), TLSServer::Script::Echo);
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    // A full round trip comes before the cipher is looked at: once the echo is back, the server
    // must have finished its handshake and stored the value.
    const platform::Data payload = bytes(100);
    platform::Dictionary error;
    ASSERT_TRUE(secure->writeData(&payload, 10.0, &error)) << code(error);
    platform::Data echoed;
    ASSERT_TRUE(secure->readDataOfLength(&echoed, payload.size(), 10.0, &error)) << code(error);
    EXPECT_EQ(server.cipher(), GNUTLS_CIPHER_AES_128_GCM) << gnutls_cipher_get_name(server.cipher());
}

// Writes of several flushes' worth of records (the last one short) and reads whose records
// straddle the read-ahead's refills: the server gets, and the client reads, every byte in order.
TEST_F(SecureFixture, SynchronousWritesOfManyRecordsArriveWholeAndInOrder) {
    TLSServer server(pair.peer(), pki(), TLSServer::Script::Collect);
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    // 5 << 19 is 2621440, which is exactly 160 full records of 16384 bytes. The extra byte forces
    // a last record that is nearly empty.
    const platform::Data large = bytes((5u << 19) + 1, 9);  // 2.5 MiB and a byte
    const platform::Data small = bytes(100, 4);
    platform::Dictionary error;
    ASSERT_TRUE(secure->writeData(&large, 30.0, &error)) << code(error);
    // Follows directly on the short last record of the large write. Anything left unsent there
    // would show as a gap or a wrong order in front of these 100 bytes.
    ASSERT_TRUE(secure->writeData(&small, 30.0, &error)) << code(error);
    platform::Data expected = large;
    expected.insert(expected.end(), small.begin(), small.end());
    const platform::Data collected = server.collected(expected.size(), 30.0);
    EXPECT_TRUE(collected == expected) << collected.size() << " of " << expected.size();
}

// A scheduled write of several flushes' worth of records (the last one short).
TEST_F(SecureFixture, AScheduledWriteOfManyRecordsArrivesWholeAndIsReportedOnce) {
    TLSServer server(pair.peer(), pki(), TLSServer::Script::Collect);
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    // 307205 bytes: 18 full records of 16384 make 294912, and 12293 bytes remain for the last one.
    const auto payload = std::make_shared<const platform::Data>(bytes((300u << 10) + 5, 8));
    ASSERT_TRUE(secure->scheduleWriteData(payload, 30.0));
    // Waits for a failure as well as for the finish, so a broken write ends the wait at once and
    // not after 30 seconds.
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishWrite") == 1 || delegate->count("fail") > 0; }, 30.0));
    EXPECT_EQ(delegate->count("fail"), 0u);
    // One progress call covers the whole payload. How many flushes the write took must not be
    // visible to the delegate.
    EXPECT_EQ(delegate->count("wrote"), 1u);
    EXPECT_EQ(delegate->written, payload->size());
    const platform::Data collected = server.collected(payload->size(), 30.0);
    EXPECT_TRUE(collected == *payload) << collected.size() << " of " << payload->size();
}

// Records the server never got leave a gap in the record sequence: a failed scheduled write
// (its records encrypted, one batch ahead, then dropped) fails every later write instead of
// sending records the server cannot open and reporting them written.
TEST_F(SecureFixture, AfterAScheduledWriteFailsLaterWritesFail) {
    TLSServer server(pair.peer(), pki(), TLSServer::Script::Collect);
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    // This write completes the handshake and reaches the server, so the status injected below hits
    // the records of the scheduled write and not the handshake.
    const platform::Data first = bytes(100, 3);
    platform::Dictionary error;
    ASSERT_TRUE(secure->writeData(&first, 30.0, &error)) << code(error);
    EXPECT_TRUE(server.collected(first.size(), 30.0) == first);

    pair.device->injectWriteStatus(kDMStatusTimedOut);
    ASSERT_TRUE(secure->scheduleWriteData(std::make_shared<const platform::Data>(bytes(300u << 10, 5)), 30.0));
    ASSERT_TRUE(runUntil([&] { return delegate->count("fail") > 0 || delegate->count("finishWrite") > 0; }, 30.0));
    EXPECT_EQ(delegate->count("finishWrite"), 0u);
    {
        // The lock is held in a block of its own because the second scheduled write below reports
        // its refusal to this same delegate.
        std::lock_guard guard(delegate->lock);
        ASSERT_EQ(delegate->errors.size(), 1u);
        // The first failure keeps its own cause, the time-out. Later writes report the general
        // failure because the session can no longer be used for sending.
        EXPECT_EQ(code(delegate->errors[0]), kDMDataChannelTimedOut);
        EXPECT_EQ(state(delegate->errors[0]), kDMDataChannelStateWrite);
    }

    const platform::Data later = bytes(100, 4);
    // Refused before any byte is taken, so the processed count is 0. A time-out code here would
    // wrongly suggest that trying again could help.
    EXPECT_FALSE(secure->writeData(&later, 5.0, &error));
    EXPECT_EQ(code(error), kDMDataChannelFailure);
    EXPECT_EQ(processed(error), 0);
    // The scheduled form is refused inside the call too: the second error is recorded although the
    // run loop is not turned again.
    EXPECT_FALSE(secure->scheduleWriteData(std::make_shared<const platform::Data>(later), 5.0));
    std::lock_guard guard(delegate->lock);
    ASSERT_EQ(delegate->errors.size(), 2u);
    EXPECT_EQ(code(delegate->errors[1]), kDMDataChannelFailure);
}

TEST_F(SecureFixture, SynchronousReadsAcrossManyRecordsKeepEveryByteInOrder) {
    const platform::Data sent = bytes((5u << 19) + 7, 2);
    TLSServer server(pair.peer(), pki(), TLSServer::Script::SendThenHold, sent);
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    platform::Data got = {0xEE};  // reads append to what the caller's data holds
    platform::Dictionary error;
    // Asks for 1048579 bytes, a length that does not fall on a record boundary, so the read stops
    // inside a record. With the marker byte the data then holds 1048580.
    ASSERT_TRUE(secure->readDataOfLength(&got, (1u << 20) + 3, 30.0, &error)) << code(error);
    ASSERT_EQ(got.size(), (1u << 20) + 4);
    // Larger than one record's plaintext, so a single call may be served from several records or
    // from part of one.
    std::vector<std::uint8_t> buffer(70000);
    // Goes on until at most 5000 bytes are left. The three kinds of read thus share one stream,
    // and each has to pick up exactly where the one before it stopped.
    while (got.size() < 1 + sent.size() - 5000) {
        const std::uint64_t n = secure->readDataToBuffer(buffer.data(), buffer.size(), 30.0, &error);
        ASSERT_GT(n, 0u) << code(error);
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The rest is fetched in pieces of at most 333 bytes, far less than a record, so most of them
    // come out of plaintext that is already decrypted.
    while (got.size() < 1 + sent.size())
        ASSERT_TRUE(secure->readDataUpToLength(&got, 333, 30.0, &error)) << code(error);
    ASSERT_EQ(got.size(), 1 + sent.size());
    EXPECT_EQ(got.front(), 0xEE);
    EXPECT_TRUE(platform::Data(got.begin() + 1, got.end()) == sent);
}

// What a synchronous read took in ahead, beyond its own record, is where an asynchronous
// read goes on from.
TEST_F(SecureFixture, AnAsynchronousReadGoesOnWhereASynchronousOneStopped) {
    const platform::Data sent = bytes(60000, 6);
    TLSServer server(pair.peer(), pki(), TLSServer::Script::SendThenHold, sent);
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    platform::Data got;
    platform::Dictionary error;
    // Takes 100 bytes out of a stream of 60000. The records behind them may already have been read
    // in, and those bytes must not be lost to the next read.
    ASSERT_TRUE(secure->readDataOfLength(&got, 100, 10.0, &error)) << code(error);
    // Asks for exactly the other 59900 bytes. If the asynchronous path skipped what had been read
    // ahead, it would wait for bytes the server does not send and time out.
    ASSERT_TRUE(secure->scheduleReadDataOfLength(sent.size() - 100, 10.0));
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishRead") == 1 || delegate->count("fail") > 0; }));
    EXPECT_EQ(delegate->count("fail"), 0u);
    std::lock_guard guard(delegate->lock);
    // The blocks are appended to the 100 bytes from the synchronous read, so the comparison covers
    // the seam between the two paths.
    for (const auto& block : delegate->blocks) got.insert(got.end(), block.begin(), block.end());
    EXPECT_TRUE(got == sent);
}

TEST_F(SecureFixture, AsynchronousEchoWithTheHandshakeInTheFirstCall) {
    TLSServer server(pair.peer(), pki(), TLSServer::Script::Echo);
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    const auto payload = std::make_shared<const platform::Data>(bytes(100 * 1024));
    ASSERT_TRUE(secure->scheduleWriteData(payload, 10.0));
    // The handshake ended inside the call: the server gets there without the run loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.handshakeDone() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(server.handshakeDone());
    ASSERT_TRUE(secure->scheduleReadDataOfLength(payload->size(), 10.0));  // waits for the write
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishRead") == 1 || delegate->count("fail") > 0; }));
    EXPECT_EQ(delegate->count("fail"), 0u);
    EXPECT_EQ(delegate->count("wrote"), 1u);
    EXPECT_EQ(delegate->written, payload->size());
    platform::Data echoed;
    for (const auto& block : delegate->blocks) echoed.insert(echoed.end(), block.begin(), block.end());
    EXPECT_TRUE(echoed == *payload);
    const auto events = delegate->eventList();
    ASSERT_FALSE(events.empty());
    // The read was scheduled while the write was still outstanding, so no block may be reported
    // before the write's progress.
    EXPECT_EQ(events.front(), "wrote");
}

TEST_F(SecureFixture, TwoShortReadsFromOneRecordNeedOneUnderlyingRead) {
    // The server sends its 100 bytes in one call, which puts them into a single record. Both reads
    // of ten are served from it.
    TLSServer server(pair.peer(), pki(), TLSServer::Script::SendThenHold, bytes(100, 3));
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    ASSERT_TRUE(secure->scheduleReadDataOfLength(10, 10.0));
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishRead") == 1 || delegate->count("fail") > 0; }));
    // The rest of the record is already plaintext in the TLS layer: delivered inside the call.
    ASSERT_TRUE(secure->scheduleReadDataOfLength(10, 10.0));
    // Checked without turning the run loop in between. A count of 2 means that the second read was
    // completed inside its own schedule call.
    EXPECT_EQ(delegate->count("finishRead"), 2u);
    const platform::Data all = bytes(100, 3);
    std::lock_guard guard(delegate->lock);
    ASSERT_EQ(delegate->blocks.size(), 2u);
    EXPECT_TRUE(delegate->blocks[0] == platform::Data(all.begin(), all.begin() + 10));
    EXPECT_TRUE(delegate->blocks[1] == platform::Data(all.begin() + 10, all.begin() + 20));
}

// Every case is refused in the handshake: the server never receives application data.
TEST_F(SecureFixture, UncheckedServersAreRefused) {
    TempDir other;
    // A second CA with the same name, "Test CA", but another key. A check that compared issuer
    // names only would accept it, so the refusal has to come from the signature.
    TestPKI stranger;
    const std::string strangerAnchors = other.write("other.pem", stranger.caPem);
    // Each row breaks one condition: the name does not match, the anchor is a different CA, or no
    // anchor file is given and the system's store does not know the test CA.
    struct Case {
        const char* what;
        std::string host;
        std::string anchorFile;
    } cases[] = {
        {"wrong host name", "other.test", anchors},
        {"another CA", "printer.test", strangerAnchors},
        {"system store only", "printer.test", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A refused session cannot be used again, so every case gets its own socket pair and
        // server instead of the fixture's.
        SocketPairChannel fresh;
        TLSServer server(fresh.peer(), pki(), TLSServer::Script::Echo);
        auto secure = ADMSecureDuplexDataChannel::create(fresh.channel, DMSSLTrust{c.host, c.anchorFile});
        ASSERT_TRUE(secure);
        ASSERT_TRUE(secure->open());
        const platform::Data payload = bytes(64);
        platform::Dictionary error;
        // The handshake runs inside this write. Its refusal is therefore reported as a failed
        // write, and the payload stays unsent.
        EXPECT_FALSE(secure->writeData(&payload, 5.0, &error));
        EXPECT_EQ(code(error), kDMDataChannelFailure);
        EXPECT_EQ(state(error), kDMDataChannelStateWrite);
        EXPECT_FALSE(secure->writeData(&payload, 5.0, &error));  // the refused session stays refused
        secure->close();
        EXPECT_EQ(server.applicationBytes(), 0u);
    }
}

TEST_F(SecureFixture, PeerClosingInsideARecordIsAnError) {
    TLSServer server(pair.peer(), pki(), TLSServer::Script::TruncatedRecord);
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    platform::Data data;
    platform::Dictionary error;
    // An up-to read normally accepts fewer bytes than asked for. Ten bytes of a record that
    // announces 100 cannot be authenticated, though, so they must not be handed over, and the read
    // fails with no data.
    EXPECT_FALSE(secure->readDataUpToLength(&data, 100, 5.0, &error));
    EXPECT_TRUE(data.empty());
    EXPECT_NE(code(error), -99);
    EXPECT_EQ(state(error), kDMDataChannelStateRead);
}

TEST_F(SecureFixture, ACorruptRecordIsAFailureOfTheTLSLayer) {
    TLSServer server(pair.peer(), pki(), TLSServer::Script::CorruptRecord);
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    platform::Data data;
    platform::Dictionary error;
    // The transport delivers everything it should, and the record fails only when it is decrypted.
    // The result is the general failure code and not a time-out or a closed connection.
    EXPECT_FALSE(secure->readDataUpToLength(&data, 100, 5.0, &error));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(code(error), kDMDataChannelFailure);
    EXPECT_EQ(state(error), kDMDataChannelStateRead);
}

// The handshake runs inside the first asynchronous read, on the calling thread.
TEST_F(SecureFixture, FirstAsynchronousReadEndsTheHandshakeBeforeItReturns) {
    TLSServer server(pair.peer(), pki(), TLSServer::Script::SendThenHold, bytes(10, 5));
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    // The ten bytes asked for are exactly what the server sends after the handshake, so they must
    // come as one block once the run loop is turned.
    ASSERT_TRUE(secure->scheduleReadDataOfLength(10, 10.0));
    // The run loop has not run yet: the server got the whole handshake from inside the call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.handshakeDone() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(server.handshakeDone());
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishRead") == 1 || delegate->count("fail") > 0; }));
    std::lock_guard guard(delegate->lock);
    ASSERT_EQ(delegate->blocks.size(), 1u);
    EXPECT_TRUE(delegate->blocks[0] == bytes(10, 5));
}

TEST_F(SecureFixture, RefusalsAndMissingArguments) {
    // No server runs in this test. The calls below must be refused on their arguments before a
    // handshake is tried, because nobody would answer it.
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    const platform::Data payload = bytes(8);
    platform::Dictionary error;
    EXPECT_FALSE(secure->writeData(&payload, 0.0, &error));
    EXPECT_EQ(code(error), kDMDataChannelInvalidArgument);
    platform::Data data;
    EXPECT_FALSE(secure->readDataUpToLength(&data, 0, 1.0, &error));
    EXPECT_EQ(code(error), kDMDataChannelInvalidArgument);
    EXPECT_FALSE(secure->scheduleReadDataOfLength(10, 0.0));
    // Exactly one: the scheduled read told the delegate, while the two synchronous refusals before
    // it were reported only through their error record.
    EXPECT_EQ(delegate->count("fail"), 1u);
    std::size_t length = 4;
    // The transport callbacks are called directly here. A missing connection and a missing buffer
    // must each give an internal error and not be dereferenced.
    EXPECT_EQ(DMSecureRead(nullptr, data.data(), &length), kDMErrSSLInternal);
    EXPECT_EQ(DMSecureWrite(secure.get(), nullptr, &length), kDMErrSSLInternal);
    EXPECT_FALSE(ADMSecureDuplexDataChannel::create(nullptr));
    // No name to check the server against: no channel.
    EXPECT_FALSE(ADMSecureDuplexDataChannel::create(pair.channel, DMSSLTrust{"", anchors}));
}

TEST_F(SecureFixture, AsynchronousStartOnAnUncheckedServerFails) {
    TLSServer server(pair.peer(), pki(), TLSServer::Script::Echo);
    auto secure = makeChannel("other.test", anchors);
    ASSERT_TRUE(secure);
    // The certificate is refused while the call is still running, so it returns false and the
    // delegate already has its one error, without the run loop.
    EXPECT_FALSE(secure->scheduleWriteData(std::make_shared<const platform::Data>(bytes(64)), 5.0));
    std::lock_guard guard(delegate->lock);
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(code(delegate->errors[0]), kDMDataChannelFailure);
    EXPECT_EQ(state(delegate->errors[0]), kDMDataChannelStateWrite);
}

// A read behind a write waits for it; a second one is refused; once the write ends, the
// waiting read whose time has gone fails with code 1.
TEST_F(SecureFixture, ReadBehindAWriteWaitsAndTimesOut) {
    TLSServer server(pair.peer(), pki(), TLSServer::Script::DrainAfterRelease);
    auto secure = makeChannel("printer.test", anchors);
    ASSERT_TRUE(secure);
    // Four MiB go to a server that reads nothing until it is released, so the write stays
    // unfinished. The check for zero finished writes further down confirms it.
    ASSERT_TRUE(secure->scheduleWriteData(std::make_shared<const platform::Data>(bytes(4 << 20)), 30.0));
    const auto readStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(secure->scheduleReadDataOfLength(10, 0.1));
    // Only one read may wait behind the write. This one is turned away at once, and the delegate
    // hears of it before the call returns.
    EXPECT_FALSE(secure->scheduleReadDataOfLength(10, 5.0));
    ASSERT_EQ(delegate->count("fail"), 1u);
    {
        std::lock_guard guard(delegate->lock);
        EXPECT_EQ(code(delegate->errors[0]), kDMDataChannelInProgress);
        EXPECT_EQ(state(delegate->errors[0]), kDMDataChannelStateRead);
    }
    // Let the waiting read's deadline pass while the write is still held up.
    runUntil([&] { return std::chrono::steady_clock::now() - readStart > std::chrono::milliseconds(150); }, 5.0);
    EXPECT_EQ(delegate->count("finishWrite"), 0u);
    // The waiting read is already past its limit of 0.1 seconds, but it is judged only when the
    // write has ended, and that needs the server to start reading.
    server.release();
    // The first failure is the refused second read, and the other is the waiting read that ran out
    // of time.
    ASSERT_TRUE(runUntil([&] { return delegate->count("fail") == 2; }, 30.0));
    EXPECT_EQ(delegate->count("finishWrite"), 1u);
    std::lock_guard guard(delegate->lock);
    EXPECT_EQ(code(delegate->errors[1]), kDMDataChannelTimedOut);
    EXPECT_EQ(state(delegate->errors[1]), kDMDataChannelStateRead);
    // The read's time-out must not cut the write short: all 4194304 bytes are reported as written.
    EXPECT_EQ(delegate->written, std::uint64_t{4} << 20);
}
