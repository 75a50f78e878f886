// ADMSecureDuplexDataChannel: a TLS client over any duplex data channel, offering the same
// channel interface in plain text.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/channels/ADMDuplexDataChannel.h"
#include "core/channels/ADMSSLSession.h"
#include "core/channels/DMChannelConstants.h"
#include "core/foundation/ADMBaseObject.h"

struct ADMSecureWriteTicket;

// Ticket of one read operation; the whole operation has one deadline.
struct ADMSecureReadTicket {
    ADMSecureReadTicket(std::chrono::steady_clock::time_point startDate, double timeout)
        : timeout(timeout), startDate(startDate) {}
    // Seconds left; a time-out without limit (1800 s or more) stays without limit.
    double timeoutLeft() const;

    bool isAsync = false;
    double timeout;
    std::optional<platform::Dictionary> error;  // the last transport request's record
    platform::Data encriptedReadBuffer;         // ciphertext of the current asynchronous request
    std::uint8_t* readBuffer = nullptr;
    std::uint64_t readBufferSize = 0;           // plaintext still wanted
    bool asyncReadFinished = false;
    std::chrono::steady_clock::time_point startDate;
    bool isPending = false;
    std::unique_ptr<ADMSecureWriteTicket> intermediateWriteTicket;
    platform::Data ownBuffer;  // the block of an asynchronous read
};

struct ADMSecureWriteTicket {
    ADMSecureWriteTicket(std::chrono::steady_clock::time_point startDate, double timeout)
        : timeout(timeout), startDate(startDate) {}
    double timeoutLeft() const;

    double timeout;
    std::optional<platform::Dictionary> error;
    bool isAsync = false;
    bool asyncWriteFinished = false;
    std::shared_ptr<const platform::Data> data;  // the plaintext of the operation
    std::uint64_t written = 0;                   // plaintext taken by the TLS layer so far
    std::chrono::steady_clock::time_point startDate;
    bool isPending = false;
    std::unique_ptr<ADMSecureReadTicket> intermediateReadTicket;
};

// Contract:
// - Made with create(); owns the underlying channel and is its delegate. The handshake runs
//   at the first read or write, with synchronous underlying I/O on the calling thread.
// - The server's chain is checked against trust (system store when no anchors file) and the
//   host name (trust.hostName, else the record's "HostName", else its "IPAddress"); an
//   untrusted server gets no application data.
// - Time-outs must be greater than 0 s (code 2 otherwise). A TLS-layer failure gives
//   {"DMErrorCode": 6, "State"}.
// - No lock: use it from the underlying channel's delivery thread, or serialise every call.
class ADMSecureDuplexDataChannel : public ADMBaseObject,
                                   public ADMDuplexDataChannel,
                                   public ADMDuplexDataChannelDelegate,
                                   public IDMSSLSessionTransport {
public:
    // initWithChannel: - empty without a channel, or when the TLS context cannot be made.
    [[nodiscard]] static std::shared_ptr<ADMSecureDuplexDataChannel> create(
        std::shared_ptr<IDMDuplexDataChannelBase> channel, DMSSLTrust trust = {});
    ADMSecureDuplexDataChannel() = default;
    ~ADMSecureDuplexDataChannel() override;

    // ---- ADMDuplexDataChannel ----
    bool open() override;
    void close() override;
    bool isOpened() override;
    bool readDataUpToLength(platform::Data* data, std::uint64_t length, double timeout,
                            platform::Dictionary* error = nullptr) override;
    bool readDataOfLength(platform::Data* data, std::uint64_t length, double timeout,
                          platform::Dictionary* error = nullptr) override;
    std::uint64_t readDataToBuffer(void* buffer, std::uint64_t length, double timeout,
                                   platform::Dictionary* error = nullptr) override;
    bool writeData(const platform::Data* data, double timeout, platform::Dictionary* error = nullptr) override;
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    bool scheduleReadDataWithTimeout(double timeout) override;
    bool scheduleReadDataOfLength(std::uint64_t length, double timeout) override;
    bool scheduleWriteData(std::shared_ptr<const platform::Data> data, double timeout) override;
    std::string name() const override;
    std::shared_ptr<ADMServiceInfo> serviceInfo() const override;
    std::shared_ptr<ADMDuplexDataChannelDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ADMDuplexDataChannelDelegate> delegate) override { delegate_ = std::move(delegate); }

    // ---- Delegate of the underlying channel ----
    bool shouldCancelRead(const std::shared_ptr<ADMDuplexDataChannel>&) override;
    bool shouldCancelWrite(const std::shared_ptr<ADMDuplexDataChannel>&) override;
    void dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const std::shared_ptr<const platform::Data>& block) override;
    void dataChannelDidFinishReadData(const std::shared_ptr<ADMDuplexDataChannel>&) override;
    void dataChannelDidFinishWriteData(const std::shared_ptr<ADMDuplexDataChannel>&) override;
    void dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const platform::Dictionary& error) override;

    // ---- IDMSSLSessionTransport ----
    std::int32_t secureWriteData(const void* data, std::size_t* length) override;
    std::int32_t secureReadData(void* data, std::size_t* length) override;
    std::int32_t secureWriteRecords(const std::vector<std::uint8_t>& records) override;

    const std::shared_ptr<IDMDuplexDataChannelBase>& channel() const { return channel_; }

private:
    std::shared_ptr<ADMDuplexDataChannel> self();
    bool responds(unsigned flag) const;
    void reportFailure(const platform::Dictionary& record);
    // processErrorWithCode: - ends the operation in charge; its {"State", "DMErrorCode"}.
    platform::Dictionary processErrorWithCode(std::optional<int> code);
    void failOperation(int code);  // ends the operation in charge and tells the delegate
    void processPendingRead();
    void processPendingWrite();
    // False when the operation failed (and was reported) inside the call.
    bool continueAsyncRead();
    bool continueAsyncWrite();
    // The tickets a transport request is charged to (none outside an operation).
    ADMSecureReadTicket* currentReadTicket();
    ADMSecureWriteTicket* currentWriteTicket();
    // Synchronous checks and the record a sync call hands back.
    std::optional<platform::Dictionary> checkSync(bool hasArguments, double timeout, DMDataChannelState state, bool busy);
    void finishSync(std::optional<platform::Dictionary> ticketError, DMDataChannelState state, bool ok,
                    std::uint64_t processed, platform::Dictionary* error);

    // Copies up to length bytes of the read-ahead ciphertext to data; the count.
    std::size_t takeReadAhead(void* data, std::size_t length);

    // Ciphertext one synchronous transport request may read ahead: many records per
    // underlying read.
    static constexpr std::size_t kReadAheadSize = 256 * 1024;

    std::shared_ptr<IDMDuplexDataChannelBase> channel_;
    std::weak_ptr<ADMDuplexDataChannelDelegate> delegate_;
    platform::Data readAhead_;         // kept between reads; [offset, end) not yet given to the TLS layer
    std::size_t readAheadOffset_ = 0;
    std::size_t readAheadEnd_ = 0;
    std::unique_ptr<ADMSSLSession> SSLSession_;
    std::unique_ptr<ADMSecureWriteTicket> writeTicket_;
    std::unique_ptr<ADMSecureReadTicket> readTicket_;
    bool inTLSCall_ = false;  // an asynchronous operation's TLS call runs
};

DM_EXPORT_END
