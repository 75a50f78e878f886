/*
 * Forwards the calls of a duplex data channel over a local socket connection to a service process
 * that holds the real channel. The order is initWithServiceInfo, then open, then reads and writes.
 * Synchronous calls send one request dictionary, block for the reply and hand back its bytes or
 * error record. Scheduled calls are one-way, and their results arrive later as callbacks that pass
 * through callbackQueue_ to the delegate. A broken link goes through
 * processSyncCommunicationError, which drops the connection, keeps a record for the blocked caller
 * and queues a failure for each scheduled direction still in flight.
 */
#include "core/transport/ADMDataChannelProxy.h"

#include <cstdio>
#include <cstring>

#include "core/channels/DMChannelConstants.h"
#include "core/foundation/ADMMessageQueue.h"
#include "core/foundation/KPWLog.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/ipc/SocketConnection.h"

PLATFORM_REGISTER_CLASS(ADMDataChannelProxy, "", "ADMDuplexDataChannel");

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

// How much longer the client waits than the deadline it sends. With a time-out of 10 s the service
// is told to stop at 10 s and the client waits until 15 s, so the service's own time-out record
// can still arrive before the link counts as broken.
constexpr double kSyncMarginSeconds = 5.0;
// The wait for open, close and the opened check, whose callers give no time-out of their own.
constexpr double kControlWaitSeconds = 60.0;
// The two keys of a queued callback, written by queueCallback and read back by
// callbackQueueHasCallbackDictionary.
constexpr std::string_view kSelectorKey = "selector";
constexpr std::string_view kObjectKey = "object";

Dictionary record(int code, int state) {
    return Dictionary{{std::string(kDMErrorCode), code}, {std::string(kDMDataChannelState), state}};
}

// Empties the caller's dictionary when there is no error, so a record from an earlier call does
// not survive a success. A null out means the caller wants no details.
void store(Dictionary* out, const std::optional<Dictionary>& value) {
    if (out) *out = value ? *value : Dictionary{};
}

Error proxyError(std::string_view text) {
    return Error::withDescription(std::string(kDMTransportProxyErrorDomain), 0, std::string(text));
}

// Flattens the error into plain values so that it can nest inside a record, which is itself a
// dictionary.
Dictionary errorAsDictionary(const Error& e) {
    return Dictionary{{"Domain", e.domain()},
                      {"Code", static_cast<long long>(e.code())},
                      {std::string(platform::kErrorDescriptionKey), e.localizedDescription()}};
}

platform::TimePoint controlWait() {
    return platform::Clock::now() + std::chrono::seconds(static_cast<int>(kControlWaitSeconds));
}

}  // namespace

ADMDataChannelProxy::~ADMDataChannelProxy() {
    // The connection's handlers hold only weak pointers, which no longer lock during destruction,
    // so nothing they deliver now reaches this half-destroyed object.
    invalidateConnection();
    if (callbackQueue_) callbackQueue_->invalidate();
}

// Prepares the proxy without connecting; open does that. The object must already be owned by a
// shared_ptr, because the queue is given one as its target. False means null service information,
// an empty name or no queue.
bool ADMDataChannelProxy::initWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo, std::string_view channelName) {
    if (!serviceInfo || channelName.empty()) return false;
    auto self = std::dynamic_pointer_cast<ADMDataChannelProxy>(shared_from_this());
    if (!self) return false;
    serviceInfo_ = std::move(serviceInfo);
    name_ = std::string(channelName);
    callbackQueue_ = ADMMessageQueue::messageQueueWithTarget(self, &ADMDataChannelProxy::callbackQueueHasCallbackDictionary);
    return callbackQueue_ != nullptr;
}

std::string ADMDataChannelProxy::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "<ADMDataChannelProxy: %p>", static_cast<const void*>(this));
    return text;
}

// Hands out a strong copy, so a caller can block on the link without holding connectionLock_ while
// another thread closes or replaces it.
std::shared_ptr<platform::ipc::SocketConnection> ADMDataChannelProxy::connection() const {
    std::lock_guard guard(connectionLock_);
    return connection_;
}

bool ADMDataChannelProxy::isConnected() const { return connection() != nullptr; }

// The proxy does not own its delegate. The strong pointer returned here keeps it alive for the
// length of one call; it is empty once the delegate is gone.
std::shared_ptr<ADMDuplexDataChannelDelegate> ADMDataChannelProxy::delegate() const {
    std::lock_guard guard(delegateLock_);
    return delegate_.lock();
}

void ADMDataChannelProxy::setDelegate(std::weak_ptr<ADMDuplexDataChannelDelegate> delegate) {
    std::lock_guard guard(delegateLock_);
    delegate_ = std::move(delegate);
}

// Every link failure carries the "not open" code; state tells the direction, and the cause is
// nested under the underlying-error key.
Dictionary ADMDataChannelProxy::linkFailureRecord(int state, const Error& underlying) const {
    Dictionary r = record(kDMDataChannelNotOpen, state);
    r.set(std::string(kDMUnderlyingErrorKey), errorAsDictionary(underlying));
    return r;
}

void ADMDataChannelProxy::invalidateConnection() {
    std::shared_ptr<platform::ipc::SocketConnection> old;
    {
        // Only the swap happens under the lock. Invalidating inside it could deadlock if a handler
        // ran at once, since the handlers call isConnected, which takes the same lock.
        std::lock_guard guard(connectionLock_);
        old.swap(connection_);
    }
    // Our own close runs no link-failure steps: the handlers find the connection gone.
    if (old) old->invalidate();
}

// Turns a broken link into records for everyone waiting on it. The connection goes first, so that
// a handler firing afterwards sees isConnected false and does not report the same break again.
void ADMDataChannelProxy::processSyncCommunicationError(const Error& underlying) {
    KPWLog(kKPWLogErrors, "TransportProxy: %@", underlying.localizedDescription());
    invalidateConnection();
    {
        std::lock_guard guard(syncLock_);
        syncCommunicationError_ = linkFailureRecord(syncRoutine_.load(), underlying);
    }
    // Scheduled directions in flight never hear from the service again.
    if (asyncRead_.exchange(false)) queueFailure(linkFailureRecord(kDMDataChannelStateRead, underlying));
    // exchange lets exactly one thread see true, so a schedule call whose send fails at the same
    // moment does not queue a second failure for this direction.
    if (asyncWrite_.exchange(false)) queueFailure(linkFailureRecord(kDMDataChannelStateWrite, underlying));
}

std::optional<DMProxyReply> ADMDataChannelProxy::sendSync(std::string_view member, Dictionary arguments,
                                                          platform::TimePoint until) {
    // The wire takes exactly one dictionary per request, hence the array of one.
    return sendSyncArguments(member, Array{Value(std::move(arguments))}, until);
}

// Sends one request and blocks until its reply or until the given time. Returns nullopt when there
// is no link, the send or wait fails, or the reply does not decode. An error reported by the
// channel itself is no such failure: it comes back inside the reply.
std::optional<DMProxyReply> ADMDataChannelProxy::sendSyncArguments(std::string_view member, const Array& arguments,
                                                                   platform::TimePoint until,
                                                                   const platform::ipc::SocketAttachment& attachment) {
    auto link = connection();
    if (!link) return std::nullopt;
    Error error;
    // The same error variable serves both stages: values empty means the exchange failed, values
    // set with no reply means the answer came but was malformed.
    auto values = link->sendSync(member, arguments, attachment, until, &error);
    std::optional<DMProxyReply> reply;
    if (values) reply = DMDecodeProxyReply(member, *values, &error);
    if (!reply) {
        // Only a failure of the link we used counts; a close meanwhile already dropped it.
        if (connection() == link) {
            const bool interrupted = error.domain() == platform::ipc::kSocketErrorDomain &&
                                     error.code() == platform::ipc::kSocketInterruptedError;
            // A malformed reply keeps the decoder's own error. A failed exchange is reduced to one
            // of two fixed texts, interrupted or invalidated.
            processSyncCommunicationError(values ? error
                                                 : proxyError(interrupted ? "NSXPCConnection interrupted"
                                                                          : "NSXPCConnection invalidated"));
        } else {
            // The connection's handler got there first and left its record.
            std::lock_guard guard(syncLock_);
            // A record already left is kept, as it names the first cause. None is there when the
            // connection was dropped without one, as close does, and then this general record
            // fills in.
            if (!syncCommunicationError_)
                syncCommunicationError_ = linkFailureRecord(syncRoutine_.load(), proxyError("NSXPCConnection invalidated"));
        }
    }
    return reply;
}

// Starts afresh each time: an existing connection is dropped, a new one made, and the service
// asked to create and open the channel. True only when the service says the channel opened; on
// every other path no connection is left behind.
bool ADMDataChannelProxy::open() {
    if (!serviceInfo_) return false;
    invalidateConnection();
    std::weak_ptr<ADMDataChannelProxy> weak = std::dynamic_pointer_cast<ADMDataChannelProxy>(shared_from_this());
    platform::ipc::SocketConnection::Handlers handlers;
    // The proxy holds the connection and the connection may hold these handlers, so a strong
    // pointer here could keep both alive for ever.
    handlers.callback = [weak](const platform::ipc::SocketMessage& message) {
        if (auto self = weak.lock()) self->peerCallback(message.member, message.arguments);
    };
    handlers.interrupted = [weak] {
        if (auto self = weak.lock(); self && self->isConnected())
            self->processSyncCommunicationError(proxyError("NSXPCConnection interrupted"));
    };
    handlers.invalidated = [weak] {
        if (auto self = weak.lock(); self && self->isConnected())
            self->processSyncCommunicationError(proxyError("NSXPCConnection invalidated"));
    };
    Error error;
    auto link = platform::ipc::SocketConnection::connect(std::string(kDMTransportProxyXPC), handlers, &error);
    if (!link) {
        KPWLog(kKPWLogErrors, "TransportProxy: %@", error.localizedDescription());
        return false;
    }
    {
        // Installed before the first request, because sendSync finds its link through
        // connection().
        std::lock_guard guard(connectionLock_);
        connection_ = link;
    }
    const auto archive = serviceInfo_->dataRepresentation();
    std::optional<DMProxyReply> reply;
    // Without an archive of the service information no request is sent, and reply stays empty, so
    // open fails below.
    if (archive) {
        reply = sendSync(kDMProxyCreateAndOpen,
                         Dictionary{{std::string(kDMWireServiceInfoData), *archive},
                                    {std::string(kDMWireChannelName), name_}},
                         controlWait());
    }
    // Sizes of a channel that did not open are no channel's.
    if (reply && reply->opened) {
        maxReadPacketSize_ = reply->maxRead;
        maxWritePacketSize_ = reply->maxWrite;
        return true;
    }
    invalidateConnection();
    return false;
}

// Asks the service to close the channel, then drops the link whatever the answer. Does nothing
// when there is no connection.
void ADMDataChannelProxy::close() {
    if (!isConnected()) return;
    (void)sendSync(kDMProxyClose, Dictionary{}, controlWait());
    invalidateConnection();
    // Cleared without queueing failures: a direction ended by the caller's own close is not an
    // error.
    asyncRead_ = false;
    asyncWrite_ = false;
}

// Asks the service instead of trusting local state, so it can block for up to the control wait. A
// failed exchange also drops the connection.
bool ADMDataChannelProxy::isOpened() {
    if (!isConnected()) return false;
    auto reply = sendSync(kDMProxyCheckIsOpened, Dictionary{}, controlWait());
    return reply && reply->opened;
}

// The common path of all synchronous reads; member alone selects "up to" or "exactly". Bytes are
// appended to out, even when the result is false. If 1000 bytes are asked and 300 come with an
// error record, out grows by 300, error is filled and false is returned.
bool ADMDataChannelProxy::readRequest(std::string_view member, Data& out, std::uint64_t length, double timeout,
                                      Dictionary* error) {
    // Written as !(timeout >= 0.0) so that NaN is refused along with negative values. The length
    // limit is what one reply can carry; a longer read is refused, not split.
    if (length == 0 || !(timeout >= 0.0) || length > kDMTransportProxyMaxTransfer) {
        store(error, record(kDMDataChannelInvalidArgument, kDMDataChannelStateRead));
        return false;
    }
    if (!isConnected()) {
        store(error, record(kDMDataChannelNotOpen, kDMDataChannelStateRead));
        return false;
    }
    // Noted before sending, so that a link failure found on another thread is recorded as a read
    // failure.
    syncRoutine_ = kDMDataChannelStateRead;
    {
        std::lock_guard guard(syncLock_);
        // A record from an earlier call must not be reported as this one's.
        syncCommunicationError_.reset();
    }
    // Taken once, so the deadline sent and the local wait count from the same moment.
    const DMWireDeadline deadline = DMWireDeadlineFromTimeout(timeout);
    Dictionary arguments{{std::string(kDMWireLength), length}};
    DMWirePutDeadline(arguments, deadline);
    auto reply = sendSync(member, std::move(arguments), DMWireWaitUntil(deadline, kSyncMarginSeconds));
    bool ok = false;
    if (reply) {
        // More bytes than asked would break the promise readDataToBuffer relies on when it copies
        // into a fixed buffer, so such a reply is treated as a broken link and its bytes are
        // dropped.
        if (reply->data && reply->data->size() > length) {
            processSyncCommunicationError(proxyError("reply longer than the read asked"));
            reply.reset();
        } else {
            // Bytes moved before a failure come with its record; they belong to the caller.
            if (reply->data) {
                if (out.empty()) out = std::move(*reply->data);  // nothing to append to: no second copy
                else out.insert(out.end(), reply->data->begin(), reply->data->end());
            }
            ok = !reply->error;
            std::lock_guard guard(syncLock_);
            // An empty error in the reply clears the stored record, so after a success the store
            // below empties the caller's dictionary.
            syncCommunicationError_ = reply->error;
        }
    }
    std::lock_guard guard(syncLock_);
    store(error, syncCommunicationError_);
    return ok;
}

bool ADMDataChannelProxy::readDataUpToLength(Data* data, std::uint64_t length, double timeout, Dictionary* error) {
    if (!data) return store(error, record(kDMDataChannelInvalidArgument, kDMDataChannelStateRead)), false;
    return readRequest(kDMProxyReadUpTo, *data, length, timeout, error);
}

bool ADMDataChannelProxy::readDataOfLength(Data* data, std::uint64_t length, double timeout, Dictionary* error) {
    if (!data) return store(error, record(kDMDataChannelInvalidArgument, kDMDataChannelStateRead)), false;
    return readRequest(kDMProxyReadOf, *data, length, timeout, error);
}

// Returns the number of bytes copied, also when the read failed part-way, so a non-zero result can
// come with an error record. The buffer needs room for length bytes; readRequest never yields
// more.
std::uint64_t ADMDataChannelProxy::readDataToBuffer(void* buffer, std::uint64_t length, double timeout,
                                                    Dictionary* error) {
    if (!buffer) return store(error, record(kDMDataChannelInvalidArgument, kDMDataChannelStateRead)), 0;
    Data got;
    readRequest(kDMProxyReadUpTo, got, length, timeout, error);
    if (!got.empty()) std::memcpy(buffer, got.data(), got.size());
    return got.size();
}

// Sends the data piece by piece, each acknowledged before the next, and stops at the first
// failure. Unlike scheduleWriteData it has no upper size limit, because it splits.
bool ADMDataChannelProxy::writeData(const Data* data, double timeout, Dictionary* error) {
    if (!data || data->empty() || !(timeout >= 0.0)) {
        store(error, record(kDMDataChannelInvalidArgument, kDMDataChannelStateWrite));
        return false;
    }
    if (!isConnected()) {
        store(error, record(kDMDataChannelNotOpen, kDMDataChannelStateWrite));
        return false;
    }
    syncRoutine_ = kDMDataChannelStateWrite;
    {
        std::lock_guard guard(syncLock_);
        syncCommunicationError_.reset();
    }
    // One deadline for every piece of a write too large for one frame.
    const DMWireDeadline deadline = DMWireDeadlineFromTimeout(timeout);
    // A buffer passed on an earlier connection is never filled again: that connection's
    // service side may still be writing a failed packet from it.
    if (shared_ && sharedPassed_ && sharedPassedOn_.lock() != connection()) {
        shared_.reset();
        sharedPassed_ = false;
    }
    // A large write is copied once into the shared buffer instead of twice through the socket.
    if (!shared_ && !sharedUnavailable_ && data->size() >= kDMSharedWriteMinimum) {
        Error failure;
        shared_ = DMSharedWriteBuffer::create(kDMSharedWriteBufferSize, &failure);
        if (!shared_) {
            // Remembered for the life of the proxy: after one failure later writes go inline
            // without trying again.
            sharedUnavailable_ = true;
            KPWLog(kKPWLogErrors, "TransportProxy: writing inline: %@", failure.localizedDescription());
        }
    }
    // The size of the whole write decides, not that of a piece, so a short last piece still goes
    // through the buffer. A small write goes inline even when the buffer exists.
    const bool viaShared = shared_ && data->size() >= kDMSharedWriteMinimum;
    // A 10 MiB write through the 4 MiB buffer goes as 4, 4 and 2 MiB. Without a buffer, 40 MiB
    // goes inline as 32 and 8 MiB.
    const std::size_t pieceLimit = viaShared ? shared_->size() : kDMTransportProxyMaxTransfer;
    bool ok = true;
    for (std::size_t offset = 0; ok && offset < data->size(); offset += pieceLimit) {
        const std::size_t n = std::min<std::size_t>(pieceLimit, data->size() - offset);
        Dictionary arguments;
        platform::ipc::SocketAttachment piece;
        std::shared_ptr<platform::ipc::SocketConnection> passingOn;
        if (viaShared) {
            // Each piece starts at offset 0 and overwrites the one before. That works because the
            // loop goes on only after the service has replied to the previous piece.
            DMCopyToSharedBuffer(shared_->bytes(), data->data() + offset, n);
            arguments.set(std::string(kDMWireSharedOffset), 0);
            arguments.set(std::string(kDMWireSharedLength), static_cast<long long>(n));
            // The first shared write on a connection carries the buffer.
            auto link = connection();
            auto passed = sharedPassedOn_.lock();
            // The service accepts a descriptor only on the first shared write of a connection and
            // closes the link on a second, so later pieces and writes leave it out.
            if (link && link != passed) {
                piece.descriptor = shared_->fd();
                passingOn = link;
            }
        } else {
            // The piece goes to the socket straight from the caller's bytes: no copy into the request.
            arguments.set(std::string(kDMWireData), Data{});
        }
        DMWirePutDeadline(arguments, deadline);
        Array request{Value(std::move(arguments))};
        if (!viaShared) {
            // Looked up only after the arguments moved into request, since the pointer must refer
            // to the value inside the array being sent. The array must stay unchanged until the
            // send returns.
            piece.placeholder = request[0].dictionary()->find(kDMWireData);
            piece.bytes = data->data() + offset;
            piece.size = n;
        }
        auto reply = sendSyncArguments(kDMProxyWrite, request, DMWireWaitUntil(deadline, kSyncMarginSeconds), piece);
        if (passingOn) {
            // Noted even if the request failed, because the descriptor may have reached the
            // service all the same. The next connection then gets a fresh buffer.
            sharedPassedOn_ = passingOn;
            sharedPassed_ = true;
        }
        ok = reply && !reply->error;
        if (reply) {
            // The service counts its own piece; the caller counts from the start of the write.
            if (reply->error && offset > 0) {
                // If the second 4 MiB piece fails after 1 MiB, the service reports 1048576 and the
                // caller sees 4194304 + 1048576 = 5242880. For the first piece there is nothing to
                // add.
                if (const Value* done = reply->error->find(kDMDataChannelProcessedDataLength); done && done->isInteger())
                    reply->error->set(std::string(kDMDataChannelProcessedDataLength),
                                      done->toInt() + static_cast<long long>(offset));
            }
            std::lock_guard guard(syncLock_);
            syncCommunicationError_ = reply->error;
        }
    }
    std::lock_guard guard(syncLock_);
    store(error, syncCommunicationError_);
    return ok;
}

// Hands the loop to callbackQueue_, the one source of delegate calls. A null loop, an empty mode
// or a proxy without a queue is ignored.
void ADMDataChannelProxy::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (callbackQueue_ && loop && !mode.empty()) callbackQueue_->scheduleInRunLoop(loop, mode);
}

void ADMDataChannelProxy::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (callbackQueue_ && loop && !mode.empty()) callbackQueue_->removeFromRunLoop(loop, mode);
}

// Schedules a read with no length: the key is left out of the request. False means refused before
// sending, true that the request was attempted; in both cases an error reaches the delegate as a
// queued failure.
bool ADMDataChannelProxy::scheduleReadDataWithTimeout(double timeout) {
    if (!(timeout >= 0.0)) return queueFailure(record(kDMDataChannelInvalidArgument, kDMDataChannelStateRead)), false;
    auto link = connection();
    if (!link) return queueFailure(record(kDMDataChannelNotOpen, kDMDataChannelStateRead)), false;
    Dictionary arguments;
    DMWirePutDeadline(arguments, DMWireDeadlineFromTimeout(timeout));
    // Set before sending, since the finishing callback can arrive before sendOneWay returns. Set
    // afterwards, it could stay true for a read already over.
    asyncRead_ = true;
    Error error;
    if (!link->sendOneWay(kDMProxyScheduleRead, Array{Value(std::move(arguments))}, &error)) {
        // A link failure handled on another thread may already have cleared the flag and queued
        // its failure; then nothing is added here.
        if (asyncRead_.exchange(false)) queueFailure(linkFailureRecord(kDMDataChannelStateRead, error));
    }
    return true;
}

bool ADMDataChannelProxy::scheduleReadDataOfLength(std::uint64_t length, double timeout) {
    if (length == 0 || !(timeout >= 0.0))
        return queueFailure(record(kDMDataChannelInvalidArgument, kDMDataChannelStateRead)), false;
    auto link = connection();
    if (!link) return queueFailure(record(kDMDataChannelNotOpen, kDMDataChannelStateRead)), false;
    Dictionary arguments{{std::string(kDMWireLength), length}};
    DMWirePutDeadline(arguments, DMWireDeadlineFromTimeout(timeout));
    asyncRead_ = true;
    Error error;
    if (!link->sendOneWay(kDMProxyScheduleRead, Array{Value(std::move(arguments))}, &error)) {
        if (asyncRead_.exchange(false)) queueFailure(linkFailureRecord(kDMDataChannelStateRead, error));
    }
    return true;
}

// The data must fit one request, at most 32 MiB, as a scheduled write is not split and does not
// use the shared buffer.
bool ADMDataChannelProxy::scheduleWriteData(std::shared_ptr<const Data> data, double timeout) {
    if (!data || data->empty() || !(timeout >= 0.0) || data->size() > kDMTransportProxyMaxTransfer)
        return queueFailure(record(kDMDataChannelInvalidArgument, kDMDataChannelStateWrite)), false;
    auto link = connection();
    if (!link) return queueFailure(record(kDMDataChannelNotOpen, kDMDataChannelStateWrite)), false;
    Dictionary arguments{{std::string(kDMWireData), *data}};
    DMWirePutDeadline(arguments, DMWireDeadlineFromTimeout(timeout));
    asyncWrite_ = true;
    Error error;
    if (!link->sendOneWay(kDMProxyScheduleWrite, Array{Value(std::move(arguments))}, &error)) {
        if (asyncWrite_.exchange(false)) queueFailure(linkFailureRecord(kDMDataChannelStateWrite, error));
    }
    return true;
}

// Decodes a message from the service and queues the matching delegate call; the delegate is not
// called from here.
void ADMDataChannelProxy::peerCallback(const std::string& member, const Array& arguments) {
    Error error;
    auto callback = DMDecodePeerCallback(member, arguments, &error);
    if (!callback) {
        // A malformed callback is a broken link.
        processSyncCommunicationError(error);
        return;
    }
    if (member == kDMPeerDidRetrieveData) {
        // A block or a written length is only progress, so the direction stays in flight.
        queueCallback("dataChannel:didReadDataBlock:", std::move(callback->data), true);
    } else if (member == kDMPeerDidWriteDataOfLength) {
        queueCallback("dataChannel:didWriteDataBlockOfLength:", callback->length, true);
    } else if (member == kDMPeerAsyncReadFinished) {
        // Cleared before queueing, so that a link failure from now on adds no failure to a read
        // that has finished.
        asyncRead_ = false;
        queueCallback("dataChannelDidFinishReadData:", Value(), false);
    } else if (member == kDMPeerAsyncWriteFinished) {
        asyncWrite_ = false;
        queueCallback("dataChannelDidFinishWriteData:", Value(), false);
    } else {
        // The record's state tells which direction ended; a failed read leaves a scheduled write
        // in flight.
        const Value* stateValue = callback->error.find(kDMDataChannelState);
        const auto state = stateValue ? stateValue->toInt() : 0;
        if (state == kDMDataChannelStateRead) asyncRead_ = false;
        if (state == kDMDataChannelStateWrite) asyncWrite_ = false;
        queueCallback("dataChannel:didFailWithError:", std::move(callback->error), true);
    }
}

// Packs a delegate call as a selector name and, if hasObject is set, one argument. Without a queue
// the call is dropped.
void ADMDataChannelProxy::queueCallback(std::string_view selector, Value object, bool hasObject) {
    Dictionary message{{std::string(kSelectorKey), selector}};
    if (hasObject) message.set(std::string(kObjectKey), std::move(object));
    if (callbackQueue_) callbackQueue_->addObject(std::any(std::move(message)));
}

void ADMDataChannelProxy::queueFailure(const Dictionary& r) { queueCallback("dataChannel:didFailWithError:", r, true); }

// Unpacks one queued entry and makes the delegate call. The delegate is looked up now, not when
// the entry was queued, so a replacement receives calls queued before it was set; with no delegate
// the entry is dropped.
void ADMDataChannelProxy::callbackQueueHasCallbackDictionary(ADMMessageQueue&, const std::any& entry) {
    const auto* message = std::any_cast<Dictionary>(&entry);
    if (!message) return;
    const Value* selectorValue = message->find(kSelectorKey);
    const std::string selector = selectorValue ? selectorValue->stringOr() : std::string();
    const Value* object = message->find(kObjectKey);
    const Value& argument = object ? *object : Value::null();
    auto target = delegate();
    if (selector.empty() || !target) return;
    // A method is called only if the delegate's mask claims it. Where the argument must be data or
    // a dictionary, an entry of another type is skipped.
    const unsigned responds = target->respondsTo();
    auto self = std::dynamic_pointer_cast<ADMDuplexDataChannel>(shared_from_this());
    if (selector == "dataChannel:didReadDataBlock:") {
        if ((responds & ADMDuplexDataChannelDelegate::kRespondsToDidReadDataBlock) && argument.data())
            target->dataChannelDidReadDataBlock(self, std::make_shared<const Data>(*argument.data()));
    } else if (selector == "dataChannel:didWriteDataBlockOfLength:") {
        if (responds & ADMDuplexDataChannelDelegate::kRespondsToDidWriteDataBlockOfLength)
            target->dataChannelDidWriteDataBlockOfLength(self, static_cast<std::uint64_t>(argument.toInt()));
    } else if (selector == "dataChannelDidFinishReadData:") {
        if (responds & ADMDuplexDataChannelDelegate::kRespondsToDidFinishReadData) target->dataChannelDidFinishReadData(self);
    } else if (selector == "dataChannelDidFinishWriteData:") {
        if (responds & ADMDuplexDataChannelDelegate::kRespondsToDidFinishWriteData)
            target->dataChannelDidFinishWriteData(self);
    } else if (selector == "dataChannel:didFailWithError:") {
        if ((responds & ADMDuplexDataChannelDelegate::kRespondsToDidFailWithError) && argument.dictionary())
            target->dataChannelDidFailWithError(self, *argument.dictionary());
    }
}
