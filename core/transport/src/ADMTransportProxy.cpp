/*
 * Serves one data channel per client connection: requests arrive as socket messages, run against
 * the channel, and results go back as dictionaries. The listener keeps a proxy per connected peer
 * and hands it that peer's messages; handle decodes each message, closes the connection on a bad
 * one and otherwise calls the channel. Channel events travel the other way, through the delegate
 * methods and send. Service records are shared across connections through one process-wide cache
 * keyed by URI. closeChannel is the common end for a close request, a lost connection, shutdown
 * and destruction.
 */
#include "core/transport/ADMTransportProxy.h"

#include <condition_variable>

#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/ADMDuplexDataChannelBase.h"
#include "core/channels/DMChannelConstants.h"
#include "core/foundation/KPWLog.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/RunLoop.h"

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Value;
using platform::ipc::SocketMessage;
using platform::ipc::SocketMessageKind;
using platform::ipc::SocketPeer;

namespace {

// The record cache, least recently used at the front.
struct RecordCache {
    // Guards order and byURI together; the two must hold the same URIs whenever it is free.
    std::mutex lock;
    std::list<std::pair<std::string, std::shared_ptr<ADMServiceInfo>>> order;
    // List iterators survive splices and the removal of other nodes, so an entry here stays good
    // until its own node is evicted.
    std::map<std::string, decltype(order)::iterator> byURI;

    // On a hit the caller gets the record cached earlier, not the one passed in, so equal URIs end
    // up sharing one object.
    std::shared_ptr<ADMServiceInfo> intern(const std::shared_ptr<ADMServiceInfo>& record, const std::string& uri) {
        std::lock_guard guard(lock);
        if (auto it = byURI.find(uri); it != byURI.end()) {
            // Moves the node to the recent end without copying it; the iterator in byURI needs no
            // update.
            order.splice(order.end(), order, it->second);
            return it->second->second;
        }
        order.emplace_back(uri, record);
        byURI[uri] = std::prev(order.end());
        while (order.size() > kDMTransportProxyCacheLimit) {
            // The index entry goes first, because its key is read from the node that pop_front
            // destroys.
            byURI.erase(order.front().first);
            order.pop_front();
        }
        return record;
    }
};

RecordCache& cache() {
    static RecordCache shared;  // kDMCacheKey: one per process
    return shared;
}

Dictionary reply(std::initializer_list<Dictionary::Entry> entries = {}) { return Dictionary(entries); }

}  // namespace

// Data that yields no record gives null. A record without a URI is returned uncached, since an
// empty key would make unrelated records pass for one another.
std::shared_ptr<ADMServiceInfo> ADMTransportProxy::cachedServiceInfoWithData(const Data& data) {
    auto record = ADMServiceInfo::serviceInfoWithData(data);
    if (!record) return nullptr;
    const auto uri = record->uri();
    if (!uri || uri->empty()) return record;
    return cache().intern(record, *uri);
}

// If the URI is cached already, the old record stays and merely counts as used again.
void ADMTransportProxy::cacheServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record) return;
    if (const auto uri = record->uri(); uri && !uri->empty()) (void)cache().intern(record, *uri);
}

std::size_t ADMTransportProxy::cacheCount() {
    std::lock_guard guard(cache().lock);
    return cache().order.size();
}

// The proxy has to live in a shared_ptr, because createAndOpen hands out weak_from_this as the
// channel's delegate.
std::shared_ptr<ADMTransportProxy> ADMTransportProxy::initWithConnection(std::shared_ptr<SocketPeer> peer) {
    if (!peer) return nullptr;
    return std::shared_ptr<ADMTransportProxy>(new ADMTransportProxy(std::move(peer)));
}

ADMTransportProxy::~ADMTransportProxy() { closeChannel(); }

// Hands out a shared reference, so a caller can go on using the channel without the lock while
// closeChannel takes it out of the proxy.
std::shared_ptr<IDMDuplexDataChannelBase> ADMTransportProxy::dataChannel() const {
    std::lock_guard guard(lock_);
    return channel_;
}

// Builds the channel, starts its run loop thread and then opens it. A channel whose open fails
// still occupies channel_, so another create is refused until a close has emptied it.
Dictionary ADMTransportProxy::createAndOpen(const DMProxyRequest& request) {
    const Dictionary refused{{std::string(kDMWireOpened), false}, {std::string(kDMWireMaxRead), 0}, {std::string(kDMWireMaxWrite), 0}};
    std::shared_ptr<IDMDuplexDataChannelBase> channel;
    {
        std::lock_guard guard(lock_);
        if (channel_) return refused;  // one channel per connection; the first stays
        auto record = cachedServiceInfoWithData(request.serviceInfoData);
        if (!record) return refused;
        channel = ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, request.channelName);
        if (!channel) return refused;
        // A weak reference: the proxy owns the channel, and a strong one back would keep both
        // alive forever.
        channel->setDelegate(weak_from_this());
        // A new flag for each channel, shared with its thread, so a detached thread can still read
        // it after the proxy is gone.
        channel_ = channel;
        // The channel's run loop: 1.0 s slices until close cancels it and wakes the loop.
        cancelled_ = std::make_shared<std::atomic<bool>>(false);
        std::mutex readyLock;
        std::condition_variable ready;
        std::shared_ptr<platform::RunLoop> loop;
        // The channel and the flag are captured by value and last as long as the thread. The three
        // references point at locals of this call and may be used just up to the notification.
        loopThread_ = std::thread([channel, cancelled = cancelled_, &readyLock, &ready, &loop] {
            auto current = platform::RunLoop::current();
            // Scheduled before the notification, so the channel is attached to its loop by the
            // time open runs.
            channel->scheduleInRunLoop(current, kDMTransportProxyRunLoopMode);
            {
                // Notified under the lock: the waiter's condition dies as soon as it wakes.
                std::lock_guard g(readyLock);
                loop = current;
                ready.notify_all();
            }
            while (!cancelled->load()) current->runMode(kDMTransportProxyRunLoopMode, 1.0);
            channel->removeFromRunLoop(current, kDMTransportProxyRunLoopMode);
        });
        std::unique_lock wait(readyLock);
        // The predicate covers a notification that came before the wait as well as a spurious
        // wakeup.
        ready.wait(wait, [&] { return loop != nullptr; });
        loop_ = loop;
    }
    // Runs outside lock_, so dataChannel and closeChannel need not wait for a slow open.
    const bool opened = channel->open();
    return Dictionary{{std::string(kDMWireOpened), opened},
                      {std::string(kDMWireMaxRead), channel->maxReadPacketSize()},
                      {std::string(kDMWireMaxWrite), channel->maxWritePacketSize()}};
}

// Can be called repeatedly: the members are swapped out under the lock, so a later call finds
// nothing left to end. The slow steps, join and close, run after the lock is released.
void ADMTransportProxy::closeChannel() {
    std::shared_ptr<IDMDuplexDataChannelBase> channel;
    std::thread thread;
    {
        std::lock_guard guard(lock_);
        channel.swap(channel_);
        thread.swap(loopThread_);
        // The flag goes up before the loop is stopped, so the woken thread sees it at its next
        // check instead of starting another slice.
        if (cancelled_) cancelled_->store(true);
        if (loop_) loop_->stop();
        loop_.reset();
    }
    // The delegate is cleared before the thread is waited for and the channel closed, so closing
    // is not reported to a proxy that is going away.
    if (channel) channel->setDelegate({});
    // Never join from the loop's own thread (a delegate call holding the last reference).
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
    if (channel) channel->close();
}

void ADMTransportProxy::connectionEnded() { closeChannel(); }

// A callback for a peer that no longer exists is dropped. The dictionary travels as the sole
// element of the array, the form DMDecodePeerCallback demands.
void ADMTransportProxy::send(std::string_view member, Dictionary arguments) {
    if (auto peer = peer_.lock()) (void)peer->sendCallback(member, Array{Value(std::move(arguments))});
}

// Validates the whole message before acting on it. Any refusal closes the connection and returns
// an empty array, so a client gets no second try on the same connection.
Array ADMTransportProxy::handle(const SocketMessage& message) {
    Error error;
    auto request = DMDecodeProxyRequest(message.member, message.arguments, &error);
    const bool oneWay = message.member == kDMProxyScheduleRead || message.member == kDMProxyScheduleWrite;
    // Null means accepted, an empty string means the reason is in error, and other text is the
    // reason itself.
    const char* refusal = nullptr;
    if (!request) refusal = "";
    else if (oneWay != (message.kind == SocketMessageKind::OneWay)) refusal = "bad message kind";
    else if (message.descriptor) {
        // The buffer comes once, with the first write that uses it.
        if (!request->shared || shared_) refusal = "a descriptor where none belongs";
        else if (!(shared_ = DMSharedWriteBuffer::adopt(message.descriptor->fd(), &error))) refusal = "";
    }
    // The decoder limits the length but does not know the mapping's size, so every shared write is
    // checked against the adopted buffer here.
    if (!refusal && request->shared &&
        (!shared_ || !DMSharedRangeInside(request->shared->offset, request->shared->length, shared_->size())))
        refusal = "a shared write outside its buffer";
    if (refusal) {
        KPWLog(kKPWLogErrors, "Relaybox: dropping a client: %@", *refusal ? std::string(refusal) : error.localizedDescription());
        if (auto peer = peer_.lock()) peer->close();
        return {};
    }
    const auto& member = request->member;
    if (member == kDMProxyCreateAndOpen) return {Value(createAndOpen(*request))};
    if (member == kDMProxyClose) {
        closeChannel();
        return {Value(reply())};
    }
    // This reference keeps the channel alive through a blocking call even if closeChannel runs
    // meanwhile.
    auto channel = dataChannel();
    if (member == kDMProxyCheckIsOpened) return {Value(reply({{std::string(kDMWireOpened), channel && channel->isOpened()}}))};
    // Time spent on the way counts against the client's limit: a deadline of 100.0 handled at 97.5
    // leaves 2.5 seconds, and one already past gives a negative timeout.
    const double timeout = DMWireTimeoutFromDeadline(request->deadline);
    if (member == kDMProxyReadUpTo || member == kDMProxyReadOf) {
        // Without a channel the reply is an empty dictionary, carrying neither data nor an error.
        if (!channel) return {Value(reply())};
        Data data;
        Dictionary record;
        // The length can be dereferenced because the decoder refuses both read members without
        // one.
        const bool ok = member == kDMProxyReadOf ? channel->readDataOfLength(&data, *request->length, timeout, &record)
                                                 : channel->readDataUpToLength(&data, *request->length, timeout, &record);
        Dictionary out;
        // Bytes read before a failure go along: "ProcessedDataLength" counts them.
        if (ok || !data.empty()) out.set(std::string(kDMWireData), std::move(data));
        if (!ok) out.set(std::string(kDMWireError), std::move(record));
        return {Value(std::move(out))};
    }
    if (member == kDMProxyWrite) {
        if (!channel) return {Value(reply())};
        Dictionary record;
        Dictionary out;
        bool ok = false;
        if (request->shared) {
            // The checks above guarantee that shared_ is set and that the range lies inside it.
            const std::uint8_t* from = shared_->bytes() + request->shared->offset;
            // Core's channels write straight from the mapping; others get a copy.
            if (auto base = std::dynamic_pointer_cast<ADMDuplexDataChannelBase>(channel)) {
                ok = base->writeBytes(from, request->shared->length, timeout, &record);
            } else {
                // The packet is a member, so one buffer serves successive copied writes.
                sharedPacket_.assign(from, from + request->shared->length);
                ok = channel->writeData(&sharedPacket_, timeout, &record);
            }
        } else {
            ok = channel->writeData(request->data, timeout, &record);
        }
        if (!ok) out.set(std::string(kDMWireError), std::move(record));
        return {Value(std::move(out))};
    }
    // One-way requests have no reply, so a schedule without a channel is dropped silently. Below,
    // a scheduled write gets its own copy of the data, because request->data points into the
    // message's arguments and the write may outlast them.
    if (!channel) return {};
    if (member == kDMProxyScheduleRead) {
        if (request->length) (void)channel->scheduleReadDataOfLength(*request->length, timeout);
        else (void)channel->scheduleReadDataWithTimeout(timeout);
    } else {
        (void)channel->scheduleWriteData(std::make_shared<const Data>(*request->data), timeout);
    }
    return {};
}

void ADMTransportProxy::dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                                    const std::shared_ptr<const Data>& block) {
    // A null block is sent as empty data, since the receiving decoder refuses this callback
    // without a data key.
    send(kDMPeerDidRetrieveData, Dictionary{{std::string(kDMWireData), block ? *block : Data{}}});
}
void ADMTransportProxy::dataChannelDidWriteDataBlockOfLength(const std::shared_ptr<ADMDuplexDataChannel>&,
                                                             std::uint64_t length) {
    send(kDMPeerDidWriteDataOfLength, Dictionary{{std::string(kDMWireLength), length}});
}
void ADMTransportProxy::dataChannelDidFinishReadData(const std::shared_ptr<ADMDuplexDataChannel>&) {
    // The empty dictionary is required: the decoder refuses a callback with no arguments at all.
    send(kDMPeerAsyncReadFinished, Dictionary{});
}
void ADMTransportProxy::dataChannelDidFinishWriteData(const std::shared_ptr<ADMDuplexDataChannel>&) {
    send(kDMPeerAsyncWriteFinished, Dictionary{});
}
void ADMTransportProxy::dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&, const Dictionary& error) {
    // The record must hold an integer under kDMErrorCode, or DMDecodePeerCallback refuses it.
    send(kDMPeerDidFailWithError, Dictionary{{std::string(kDMWireError), error}});
}

// ---- Listener ----

ADMTransportProxyListener::ADMTransportProxyListener(std::shared_ptr<platform::ipc::SocketService> service)
    : service_(std::move(service)), lastActive_(std::chrono::steady_clock::now()) {
    // The handlers capture a plain this, so they must not run once the listener is gone. They are
    // handed over last, after the members they use are set up.
    platform::ipc::SocketService::Handlers handlers;
    handlers.peerAccepted = [this](const std::shared_ptr<SocketPeer>& peer) {
        auto proxy = ADMTransportProxy::initWithConnection(peer);
        std::lock_guard guard(lock_);
        proxies_[peer.get()] = std::move(proxy);
    };
    handlers.message = [this](const std::shared_ptr<SocketPeer>& peer, const SocketMessage& message) -> Array {
        // The lock covers just the lookup; a read that blocks on one connection must not hold up
        // the others.
        std::shared_ptr<ADMTransportProxy> proxy;
        {
            std::lock_guard guard(lock_);
            if (auto it = proxies_.find(peer.get()); it != proxies_.end()) proxy = it->second;
        }
        return proxy ? proxy->handle(message) : Array{};
    };
    handlers.peerClosed = [this](const std::shared_ptr<SocketPeer>& peer) {
        std::shared_ptr<ADMTransportProxy> proxy;
        {
            std::lock_guard guard(lock_);
            if (auto it = proxies_.find(peer.get()); it != proxies_.end()) {
                proxy = std::move(it->second);
                proxies_.erase(it);
            }
            // Idle time is counted from the latest disconnect, though idleFor ignores it while
            // other connections remain.
            lastActive_ = std::chrono::steady_clock::now();
        }
        // Outside the lock, because ending a proxy can wait for its run loop thread.
        if (proxy) proxy->connectionEnded();
    };
    service_->resume(std::move(handlers));
}

ADMTransportProxyListener::~ADMTransportProxyListener() { invalidate(); }

// runListener calls this and the destructor calls it again; the second pass finds the map empty.
void ADMTransportProxyListener::invalidate() {
    // Peers end first, so clients learn at once; their channels close after.
    if (service_) service_->invalidate();
    std::map<const SocketPeer*, std::shared_ptr<ADMTransportProxy>> left;
    {
        std::lock_guard guard(lock_);
        left.swap(proxies_);
    }
    for (auto& [peer, proxy] : left) proxy->connectionEnded();
}

std::size_t ADMTransportProxyListener::connectionCount() const {
    std::lock_guard guard(lock_);
    return proxies_.size();
}

// Zero while a connection exists. Before the first client it counts from construction, so a
// listener nobody connects to also times out.
std::chrono::steady_clock::duration ADMTransportProxyListener::idleFor() const {
    std::lock_guard guard(lock_);
    if (!proxies_.empty()) return {};
    return std::chrono::steady_clock::now() - lastActive_;
}

// Blocks until the listener has been idle for idleExit, checking every 250 ms, so it may leave
// about that much late. Returns 0 after an idle exit and 1 when listening fails.
int ADMTransportProxyListener::runListener(std::chrono::seconds idleExit) {
    Error error;
    auto service = platform::ipc::SocketService::listen(std::string(kDMTransportProxyXPC), &error);
    if (!service) {
        // Another instance already serves the name, which counts as success.
        if (error.code() == platform::ipc::kSocketAlreadyRunningError) return 0;
        KPWLog(kKPWLogErrors, "Relaybox: cannot listen: %@", error.localizedDescription());
        return 1;
    }
    ADMTransportProxyListener listener(service);
    while (listener.idleFor() < idleExit) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    listener.invalidate();
    return 0;
}
