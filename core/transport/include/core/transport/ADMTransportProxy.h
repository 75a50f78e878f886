// ADMTransportProxy and ADMTransportProxyListener: the service half of the transport proxy.
// Each connection gets one ADMTransportProxy holding at most one real channel, driven with
// Core's channel factory and plug-ins; its delegate calls go back to the client.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/channels/ADMDuplexDataChannel.h"
#include "core/transport/DMTransportProxyWire.h"
#include "platform/ipc/SocketService.h"

class ADMServiceInfo;
namespace platform {
class RunLoop;
}

inline constexpr std::string_view kDMTransportProxyRunLoopMode = "TransportProxyRunLoopMode";
inline constexpr std::string_view kDMCacheKey = "DMCacheKey";
inline constexpr std::size_t kDMTransportProxyCacheLimit = 64;

// Contract:
// - handle() runs on the connection's thread, one request at a time; what it returns is
//   the reply (empty for one-way messages). A malformed request closes the connection: so
//   does a passed descriptor anywhere but on the first shared write, a buffer that is no
//   sealed memory file, and a shared range outside the buffer.
// - The channel's delegate calls arrive on the channel's own run-loop thread and are sent
//   as callbacks in the order the channel delivered them.
// - connectionEnded() closes the channel as close does, without a reply.
class ADMTransportProxy : public ADMDuplexDataChannelDelegate, public std::enable_shared_from_this<ADMTransportProxy> {
public:
    // Empty for an empty peer.
    [[nodiscard]] static std::shared_ptr<ADMTransportProxy> initWithConnection(std::shared_ptr<platform::ipc::SocketPeer> peer);
    ~ADMTransportProxy() override;

    platform::Array handle(const platform::ipc::SocketMessage& message);
    void connectionEnded();

    std::shared_ptr<IDMDuplexDataChannelBase> dataChannel() const;

    // The process's record cache: one record per URI, at most kDMTransportProxyCacheLimit,
    // the least recently used dropped first.
    [[nodiscard]] static std::shared_ptr<ADMServiceInfo> cachedServiceInfoWithData(const platform::Data& data);
    // Puts record in the cache under its URI (the service's own records; tests).
    static void cacheServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);
    static std::size_t cacheCount();

    unsigned respondsTo() const override {
        return kRespondsToAll & ~(kRespondsToShouldCancelRead | kRespondsToShouldCancelWrite);
    }
    void dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const std::shared_ptr<const platform::Data>& block) override;
    void dataChannelDidWriteDataBlockOfLength(const std::shared_ptr<ADMDuplexDataChannel>&, std::uint64_t length) override;
    void dataChannelDidFinishReadData(const std::shared_ptr<ADMDuplexDataChannel>&) override;
    void dataChannelDidFinishWriteData(const std::shared_ptr<ADMDuplexDataChannel>&) override;
    void dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&, const platform::Dictionary& error) override;

private:
    explicit ADMTransportProxy(std::shared_ptr<platform::ipc::SocketPeer> peer) : peer_(std::move(peer)) {}
    platform::Dictionary createAndOpen(const DMProxyRequest& request);
    void closeChannel();
    void send(std::string_view member, platform::Dictionary arguments);

    std::weak_ptr<platform::ipc::SocketPeer> peer_;
    mutable std::mutex lock_;  // guards channel_, loopThread_, loop_
    std::shared_ptr<IDMDuplexDataChannelBase> channel_;
    std::thread loopThread_;                  // the channel's run loop
    std::shared_ptr<platform::RunLoop> loop_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    // The connection's shared write buffer once the client passed it; handle() only.
    std::unique_ptr<DMSharedWriteBuffer> shared_;
    platform::Data sharedPacket_;  // a packet taken out of it, kept from one write to the next
};

// Accepts connections: one ADMTransportProxy per peer, dropped when the peer ends.
// idleFor() says how long the service has had no connection.
class ADMTransportProxyListener {
public:
    // Resumes service (already listening) with the proxy's handlers.
    explicit ADMTransportProxyListener(std::shared_ptr<platform::ipc::SocketService> service);
    ~ADMTransportProxyListener();

    std::size_t connectionCount() const;
    std::chrono::steady_clock::duration idleFor() const;
    // Stops accepting, ends every connection and closes their channels.
    void invalidate();
    // Relaybox's main: listens as "Relaybox", leaves after idleExit without connections.
    static int runListener(std::chrono::seconds idleExit);

private:
    std::shared_ptr<platform::ipc::SocketService> service_;
    mutable std::mutex lock_;  // guards proxies_ and lastActive_
    std::map<const platform::ipc::SocketPeer*, std::shared_ptr<ADMTransportProxy>> proxies_;
    std::chrono::steady_clock::time_point lastActive_;
};

DM_EXPORT_END
