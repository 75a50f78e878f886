// ADMSSLSession, IDMSSLSessionTransport, DMSecureRead and DMSecureWrite: a TLS client
// context whose ciphertext travels through a transport object instead of a socket.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Statuses between the transport callbacks and the TLS layer.
inline constexpr std::int32_t kDMSSLNoError = 0;
inline constexpr std::int32_t kDMErrSSLInternal = -9810;
inline constexpr std::int32_t kDMErrSSLWouldBlock = -9803;
inline constexpr std::int32_t kDMErrSSLServerAuthCompleted = -9841;

// Carries ciphertext for a session. Results: 1 done (length holds the bytes moved),
// 0 would block (length 0), -1 failed.
class IDMSSLSessionTransport {
public:
    virtual ~IDMSSLSessionTransport() = default;
    virtual std::int32_t secureWriteData(const void* data, std::size_t* length) = 0;
    virtual std::int32_t secureReadData(void* data, std::size_t* length) = 0;
    // Many whole records at once, from a synchronous write; the same results. A transport
    // that can hand the buffer on as it stands overrides this to spare a copy.
    virtual std::int32_t secureWriteRecords(const std::vector<std::uint8_t>& records) {
        std::size_t length = records.size();
        return secureWriteData(records.data(), &length);
    }
};

// What the server's certificate is checked against. An empty anchorsFile means the system
// trust store plus the PEM files of DMSSLAnchorsFolder(); hostName must not be empty (a
// session without a name to check is refused).
struct DMSSLTrust {
    std::string hostName;
    std::string anchorsFile;  // PEM file of CA certificates
};

// "tls-anchors" in the suite's settings folder (platform::paths::systemPreferences()):
// CA certificates trusted besides the system store, one or more per ".pem" file.
std::string DMSSLAnchorsFolder();
// Its ".pem" files, sorted; none when the folder is missing.
std::vector<std::string> DMSSLAnchorFiles();

// The TLS client context. Reads and writes return 1 done, 0 would block, -1 failed.
class ADMSSLSession {
public:
    // initWithTransport: - empty without a transport, without a host name, or when the
    // context, its callbacks or its certificate check cannot be set up.
    [[nodiscard]] static std::unique_ptr<ADMSSLSession> create(IDMSSLSessionTransport* transport, DMSSLTrust trust);
    ~ADMSSLSession();
    ADMSSLSession(const ADMSSLSession&) = delete;
    ADMSSLSession& operator=(const ADMSSLSession&) = delete;

    // Runs (or continues) the handshake; true once connected.
    bool handshake();
    std::int32_t readData(void* buffer, std::size_t length, std::size_t* processed);
    // For transports that would block: bytes is the operation's plaintext from its first byte
    // not yet reported as processed, on every call. Up to a flush's worth leaves in one
    // transport write; while it is in flight the next flush's worth is encrypted. 1: processed
    // bytes done and nothing in flight; 0: records in flight, call again once the transport's
    // write ended (processed may report a batch that ended meanwhile); -1 failed. After
    // records were lost (a failed transport write, an abandoned one), writes fail.
    std::int32_t writeData(const void* bytes, std::size_t length, std::size_t* processed);
    // The write operation ended early: what is in flight or encrypted ahead is dropped.
    void abandonWrite();
    // Synchronous transports only: writes all bytes, a flush's worth of records per
    // transport write (secureWriteRecords); 1 done, -1 failed (processed: the plaintext
    // sent before).
    std::int32_t writeAll(const void* bytes, std::size_t length, std::size_t* processed);
    // Plaintext the TLS layer already holds.
    std::size_t bufferedPlaintext() const;
    // The transport's answer in the TLS layer's statuses.
    std::int32_t SSLReadData(void* data, std::size_t* length);
    std::int32_t SSLWriteData(const void* data, std::size_t* length);
    bool isOpened() const { return connected_; }
    // Sends the close alert when connected.
    void close();

    // Where the transport callbacks put the records they gather: while gathersRecords(), each
    // record the TLS layer pushes is appended here instead of going to the transport.
    std::vector<std::uint8_t>& gatherBuffer() { return gather_; }
    bool gathersRecords() const { return gathering_; }

private:
    // Plaintext per flush of writeAll: the underlying channel is asked once per eight records,
    // and the buffer a session keeps stays small (1 MiB flushes measured no faster).
    static constexpr std::size_t kMostGatheredPlaintext = std::size_t{128} << 10;

    ADMSSLSession() = default;
    bool createContext();
    bool setupCallbacks();
    bool setupCertificateValidation();
    void releaseContext();
    std::size_t gatherRecords(const void* bytes, std::size_t length);
    std::int32_t pushGathered();
    std::int32_t sendBatch(std::size_t plaintext, const std::uint8_t* next, std::size_t left, std::size_t* processed);

    struct Context;
    std::unique_ptr<Context> context_;
    IDMSSLSessionTransport* transport_ = nullptr;  // not owned
    DMSSLTrust trust_;
    bool connected_ = false;
    bool failed_ = false;     // the handshake was refused; never retried
    bool writeBlocked_ = false;  // the gathered records wait for the transport
    std::size_t gatheredPlaintext_ = 0;  // the plaintext they carry
    std::vector<std::uint8_t> gather_;
    std::vector<std::uint8_t> ahead_;     // records of the next batch, encrypted while one is in flight
    std::size_t aheadPlaintext_ = 0;      // the plaintext they carry
    bool writeBroken_ = false;            // records were lost: the server cannot read further ones
    bool gathering_ = false;  // writeAll is collecting records for one transport write
    bool pullWouldBlock_ = false;  // the transport answered would block in the current read
    // Post-handshake messages one read takes in before it gives up.
    static constexpr int kMostPostHandshakeMessages = 64;
};

extern "C" {
// The context's I/O callbacks: kDMErrSSLInternal when an argument is missing.
std::int32_t DMSecureRead(const void* connection, void* data, std::size_t* length);
std::int32_t DMSecureWrite(const void* connection, const void* data, std::size_t* length);
}

DM_EXPORT_END
