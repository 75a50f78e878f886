// ADMDataChannelProxy: a duplex data channel that owns no device connection and carries every
// operation to the transport proxy service (Relaybox) over a per-user socket.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <any>
#include <optional>
#include <string>

#include "core/channels/ADMDuplexDataChannel.h"
#include "core/transport/DMTransportProxyWire.h"
#include "core/foundation/ADMBaseObject.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Object.h"
#include "platform/ipc/SocketFrame.h"

class ADMMessageQueue;
namespace platform::ipc {
class SocketConnection;
}

inline constexpr std::string_view kDMTransportProxyErrorDomain = "com.qz.devicemodel.TransportProxy.ErrorDomain";
inline constexpr std::string_view kDMUnderlyingErrorKey = "NSUnderlyingErrorKey";

// Contract:
// - One synchronous call at a time (callers serialise them); each blocks until the reply, the
//   end of the link, or the deadline plus 5 s (open, close, isOpened: 60 s) - then the link fails.
// - A link failure logs "TransportProxy: %@", drops the connection, and makes the call in
//   progress and every asynchronous direction in flight fail once with {State, 3, underlying};
//   later operations answer 3 without contacting the service until open() connects anew.
// - A synchronous write of kDMSharedWriteMinimum bytes or more goes through a shared memory
//   buffer of its connection, passed to the service once; smaller ones, and every write when no
//   such buffer can be made, carry their bytes in the request.
// - Asynchronous results and refused starts reach the delegate only through the callback
//   queue, on the run loop the proxy is scheduled in; the delegate is asked at each delivery.
class ADMDataChannelProxy : public ADMBaseObject, public platform::Object, public IDMDuplexDataChannelBase {
public:
    ADMDataChannelProxy() = default;
    ~ADMDataChannelProxy() override;

    bool initWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo, std::string_view channelName) override;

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

    std::string name() const override { return name_; }
    std::shared_ptr<ADMServiceInfo> serviceInfo() const override { return serviceInfo_; }
    std::shared_ptr<ADMDuplexDataChannelDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<ADMDuplexDataChannelDelegate> delegate) override;
    std::uint64_t maxReadPacketSize() override { return maxReadPacketSize_.load(); }
    std::uint64_t maxWritePacketSize() override { return maxWritePacketSize_.load(); }

    std::string description() const;
    bool isConnected() const;

private:
    enum class Direction : int { None = 0, Read = 1, Write = 2 };
    std::shared_ptr<platform::ipc::SocketConnection> connection() const;
    // The link-failure steps; underlying is the platform error.
    void processSyncCommunicationError(const platform::Error& underlying);
    void invalidateConnection();
    void peerCallback(const std::string& member, const platform::Array& arguments);
    void queueCallback(std::string_view selector, platform::Value object, bool hasObject);
    void queueFailure(const platform::Dictionary& record);
    void callbackQueueHasCallbackDictionary(ADMMessageQueue& queue, const std::any& message);
    // One request under the sync pattern: the decoded reply, or nullopt after a link failure.
    std::optional<DMProxyReply> sendSync(std::string_view member, platform::Dictionary arguments,
                                                platform::TimePoint until);
    // The same with arguments the caller keeps, and a data value sent from the caller's bytes.
    std::optional<DMProxyReply> sendSyncArguments(std::string_view member, const platform::Array& arguments,
                                                  platform::TimePoint until,
                                                  const platform::ipc::SocketAttachment& attachment = {});
    bool readRequest(std::string_view member, platform::Data& out, std::uint64_t length, double timeout,
                     platform::Dictionary* error);
    platform::Dictionary linkFailureRecord(int state, const platform::Error& underlying) const;

    mutable std::mutex connectionLock_;  // guards connection_
    std::shared_ptr<platform::ipc::SocketConnection> connection_;
    std::string name_;
    std::shared_ptr<ADMServiceInfo> serviceInfo_;
    mutable std::mutex delegateLock_;  // guards delegate_
    std::weak_ptr<ADMDuplexDataChannelDelegate> delegate_;
    std::shared_ptr<ADMMessageQueue> callbackQueue_;
    std::atomic<int> syncRoutine_{0};
    std::mutex syncLock_;  // guards syncCommunicationError_
    std::optional<platform::Dictionary> syncCommunicationError_;
    std::atomic<bool> asyncRead_{false}, asyncWrite_{false};  // a scheduled direction in flight
    std::atomic<std::uint64_t> maxReadPacketSize_{0}, maxWritePacketSize_{0};
    // Synchronous writes only (one at a time): the shared write buffer, made on first use on
    // each connection, and the connection it has been passed on.
    std::unique_ptr<DMSharedWriteBuffer> shared_;
    bool sharedUnavailable_ = false;
    bool sharedPassed_ = false;
    std::weak_ptr<platform::ipc::SocketConnection> sharedPassedOn_;
};

DM_EXPORT_END
