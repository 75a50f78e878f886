/*
 * Implements a duplex data channel in which blocking reads and writes return their result directly
 * and scheduled ones report to a delegate. The bytes are moved by a connection provider; its
 * reports are turned into named messages, queued, and unpacked by messageQueue, which calls the
 * delegate. One recursive lock guards the provider and the data of a scheduled write, and a
 * separate one guards the delegate with its answer flags, so delegate calls are made with that
 * second lock released. initWithServiceInfo has to succeed before open or the run loop calls,
 * since it creates the queue they use.
 */
#include "core/channels/ADMDuplexDataChannelBase.h"

#include <chrono>
#include <new>

#include "core/foundation/ADMQueueMessage.h"
#include "core/foundation/DMReleaseScope.h"
#include "core/foundation/KPWLog.h"
#include "core/services/ADMServiceInfo.h"
#include "DMReadBlockPool.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Delegate operation names, as queued.
constexpr std::string_view kDidReadDataBlock = "dataChannel:didReadDataBlock:";
// Travels with a std::uint64_t count. messageQueue asks for exactly that type, so a count queued
// as another integer type would be dropped.
constexpr std::string_view kDidWriteDataBlockOfLength = "dataChannel:didWriteDataBlockOfLength:";
constexpr std::string_view kDidFinishReadData = "dataChannelDidFinishReadData:";
constexpr std::string_view kDidFinishWriteData = "dataChannelDidFinishWriteData:";
// Travels with an error record, for reads and writes alike; the state in the record tells the two
// apart.
constexpr std::string_view kDidFailWithError = "dataChannel:didFailWithError:";

// How soon the next report of a scheduled transfer in flight is expected: the run loop polls
// for it that long before it sleeps. Reports of a flowing transfer come tens of microseconds
// apart; waking the run loop's sleeping thread for each costs as much again.
constexpr auto kNextReportWithin = std::chrono::microseconds(300);

// The seconds a plug-in gets to create and open its provider: "until the distant future".
constexpr double kDistantFutureSeconds = 63113904000.0;

platform::Dictionary errorRecord(int code, DMDataChannelState state) {
    return platform::Dictionary{{std::string(kDMErrorCode), code}, {std::string(kDMDataChannelState), int(state)}};
}

// This form adds the bytes moved before the failure, so the caller of a blocking transfer can tell
// how far it got.
platform::Dictionary errorRecord(int code, std::uint64_t processed, DMDataChannelState state) {
    return platform::Dictionary{{std::string(kDMErrorCode), code},
                                {std::string(kDMDataChannelProcessedDataLength), processed},
                                {std::string(kDMDataChannelState), int(state)}};
}

// The caller may pass no error dictionary. The constant false lets a method fill the error and
// fail in one return statement.
bool fail(platform::Dictionary* error, platform::Dictionary record) {
    if (error) *error = std::move(record);
    return false;
}

void logDebug(std::string_view format, const std::string& uri) {
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug, format, uri);
}

}  // namespace

ADMDuplexDataChannelBase::ADMDuplexDataChannelBase()
    : lock_(std::make_shared<std::recursive_mutex>()), blockPool_(std::make_shared<DMReadBlockPool>()) {}

ADMDuplexDataChannelBase::~ADMDuplexDataChannelBase() {
    if (provider_) {
        // close is skipped for a closed connection but stop is not: a close made from the I/O
        // thread leaves that thread to be reaped later. The queue is invalidated last, after the
        // thread that feeds it has stopped.
        if (provider_->isOpen()) provider_->close();
        provider_->stop();  // an I/O thread must not outlive its channel's reports
    }
    if (messageQueue_) messageQueue_->invalidate();
}

bool ADMDuplexDataChannelBase::initWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo,
                                                   std::string_view channelName) {
    if (!serviceInfo || channelName.empty()) return false;
    serviceInfo_ = std::move(serviceInfo);
    name_ = std::string(channelName);
    // shared_from_this needs an owning shared_ptr, which does not exist yet in the constructor;
    // hence this separate step.
    auto self = std::static_pointer_cast<ADMDuplexDataChannelBase>(shared_from_this());
    messageQueue_ = ADMMessageQueue::messageQueueWithTarget(self, &ADMDuplexDataChannelBase::messageQueue);
    return messageQueue_ != nullptr;
}

std::string ADMDuplexDataChannelBase::uriText() const {
    const auto uri = serviceInfo_ ? serviceInfo_->uri() : std::nullopt;
    return uri.value_or("(null)");
}

std::shared_ptr<ADMConnectionProvider> ADMDuplexDataChannelBase::provider() const {
    // The copy keeps the provider alive during calls that the channel makes after releasing the
    // lock.
    std::lock_guard guard(*lock_);
    return provider_;
}

void ADMDuplexDataChannelBase::setProvider(std::shared_ptr<ADMConnectionProvider> provider) {
    std::lock_guard guard(*lock_);
    provider_ = std::move(provider);
}

// This default opens nothing; open counts its -1 as a failure because it is not 0.
std::int32_t ADMDuplexDataChannelBase::createAndOpenProviderWithTimeout(double) { return -1; }

std::uint64_t ADMDuplexDataChannelBase::maxReadPacketSize() {
    const auto p = provider();
    return p ? p->maxReadPacketSize() : 0;
}

std::uint64_t ADMDuplexDataChannelBase::maxWritePacketSize() {
    const auto p = provider();
    return p ? p->maxWritePacketSize() : 0;
}

// Needs service information that carries a device. An existing provider is opened again; without
// one, createAndOpenProviderWithTimeout has to supply it.
bool ADMDuplexDataChannelBase::open() {
    const std::string uri = uriText();
    logDebug("Started opening channel for device with uri - %@", uri);
    auto* core = dynamic_cast<IDMCoreServiceInfo*>(serviceInfo_.get());
    if (!core || !core->device()) return false;
    std::int32_t status;
    {
        std::lock_guard guard(*lock_);
        // Cleared before the opening starts, so that a close requested while it runs leaves its
        // mark for the check further down.
        shouldClose_.store(false, std::memory_order_release);
        // Messages left over from an earlier session are dropped, so the delegate does not take
        // them for reports of the new one.
        messageQueue_->removeAllObjects();
        status = provider_ ? provider_->open() : createAndOpenProviderWithTimeout(kDistantFutureSeconds);
    }
    // close raises its flag before it needs the lock, so a request made during the opening shows
    // here. The channel is then closed again instead of being reported as open.
    if (status == 0 && shouldClose()) {
        logDebug("Channel was closed during open", uri);
        close();
        return false;
    }
    if (DMIsLoggingEnabled())
        KPWLog(kKPWLogDebug, "Finished opening channel for device with uri - %@, result - %s", uri,
               status == 0 ? "success" : "failure");
    return status == 0;
}

void ADMDuplexDataChannelBase::close() {
    const std::string uri = uriText();
    logDebug("Started closing channel for device with uri - %@", uri);
    // Raised before the provider is closed, so a transfer in progress that asks whether to cancel
    // can already see it, provided the delegate does not answer that question itself.
    shouldClose_.store(true, std::memory_order_release);
    if (const auto p = provider()) p->close();
    logDebug("Finished closing channel for device with uri - %@", uri);
}

bool ADMDuplexDataChannelBase::isOpened() {
    // A requested close counts at once, even while the provider is still closing.
    if (shouldClose()) return false;
    std::lock_guard guard(*lock_);
    return provider_ && provider_->isOpen();
}

// The shared body of the three synchronous reads: the bytes read, the status in *statusOut.
std::uint64_t ADMDuplexDataChannelBase::readWithFlags(void* buffer, std::uint64_t length, int flags,
                                                      std::int32_t timeout, std::int32_t* statusOut) {
    const auto p = provider();
    if (!p) {
        *statusOut = kDMStatusNotConnected;
        return 0;
    }
    // Goes in as the room in the buffer and comes back as the number of bytes read.
    std::uint64_t got = length;
    *statusOut = p->readData(buffer, &got, flags, timeout);
    return got;
}

// The two appending reads: the bytes land straight in the caller's buffer, no scratch copy.
// flags 0 reads up to length (a time-out after some bytes is a success), 1 exactly length.
bool ADMDuplexDataChannelBase::appendRead(platform::Data* data, std::uint64_t length, int flags, double timeout,
                                          platform::Dictionary* error) {
    // An unusable time-out gives an empty optional and is refused here, so the dereference further
    // down has a value.
    if (!data || length == 0 || !DMTimeoutFromSeconds(timeout))
        return fail(error, errorRecord(kDMDataChannelInvalidArgument, kDMDataChannelStateRead));
    if (!isOpened()) return fail(error, errorRecord(kDMDataChannelNotOpen, kDMDataChannelStateRead));
    const std::size_t old = data->size();
    try {
        // Grown first so that the read can write behind the existing bytes. With 100 bytes
        // present, 50 asked for and 20 received, the size goes from 100 to 150 and then back to
        // 120.
        data->resize(old + length);
    } catch (const std::bad_alloc&) {
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "Out-of-memory");
        return fail(error, errorRecord(kDMDataChannelFailure, kDMDataChannelStateRead));
    }
    std::int32_t status;
    const std::uint64_t got =
        readWithFlags(data->data() + old, length, flags, *DMTimeoutFromSeconds(timeout), &status);
    // Trimmed before the status is looked at, so bytes that arrived before a failure stay in the
    // caller's data.
    data->resize(old + got);
    // If 20 of 50 bytes come before the time-out, a read up to 50 succeeds with 20, while a read
    // of exactly 50 fails and puts the 20 in the error record.
    if (status == kDMStatusSuccess || (flags == 0 && status == kDMStatusTimedOut && got > 0)) return true;
    return fail(error, errorRecord(translateError(status), got, kDMDataChannelStateRead));
}

bool ADMDuplexDataChannelBase::readDataUpToLength(platform::Data* data, std::uint64_t length, double timeout,
                                                  platform::Dictionary* error) {
    return appendRead(data, length, 0, timeout, error);
}

bool ADMDuplexDataChannelBase::readDataOfLength(platform::Data* data, std::uint64_t length, double timeout,
                                                platform::Dictionary* error) {
    return appendRead(data, length, 1, timeout, error);
}

std::uint64_t ADMDuplexDataChannelBase::readDataToBuffer(void* buffer, std::uint64_t length, double timeout,
                                                         platform::Dictionary* error) {
    // The comma expression fills the error and then returns 0, since this method gives a count and
    // not a bool.
    if (!buffer || length == 0 || !DMTimeoutFromSeconds(timeout))
        return fail(error, errorRecord(kDMDataChannelInvalidArgument, kDMDataChannelStateRead)), 0;
    if (!isOpened()) return fail(error, errorRecord(kDMDataChannelNotOpen, kDMDataChannelStateRead)), 0;
    std::int32_t status;
    const std::uint64_t got = readWithFlags(buffer, length, 0, *DMTimeoutFromSeconds(timeout), &status);
    // A time-out with some bytes counts as a short read. After another failure the result is 0
    // even if bytes arrived; their number is then in the error record.
    if (status == kDMStatusSuccess || (status == kDMStatusTimedOut && got > 0)) return got;
    fail(error, errorRecord(translateError(status), got, kDMDataChannelStateRead));
    return 0;
}

bool ADMDuplexDataChannelBase::writeData(const platform::Data* data, double timeout, platform::Dictionary* error) {
    // Missing data becomes a null pointer with size 0, which writeBytes refuses as an invalid
    // argument.
    return writeBytes(data ? data->data() : nullptr, data ? data->size() : 0, timeout, error);
}

bool ADMDuplexDataChannelBase::writeBytes(const std::uint8_t* bytes, std::uint64_t size, double timeout,
                                          platform::Dictionary* error) {
    const auto micros = DMTimeoutFromSeconds(timeout);
    if (!bytes || size == 0 || !micros)
        return fail(error, errorRecord(kDMDataChannelInvalidArgument, kDMDataChannelStateWrite));
    if (!isOpened()) return fail(error, errorRecord(kDMDataChannelNotOpen, kDMDataChannelStateWrite));
    std::uint64_t written = size;
    // The provider is fetched again after isOpened and may be gone by then; that counts as not
    // connected, with 0 bytes written.
    const auto p = provider();
    const std::int32_t status = p ? p->writeData(bytes, &written, *micros) : kDMStatusNotConnected;
    if (!p) written = 0;
    // Unlike a read, a write that times out part of the way is a failure; the record tells how
    // many bytes went out.
    if (status == kDMStatusSuccess) return true;
    return fail(error, errorRecord(translateError(status), written, kDMDataChannelStateWrite));
}

void ADMDuplexDataChannelBase::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                 std::string_view mode) {
    if (!loop || mode.empty()) return;
    std::lock_guard guard(*lock_);
    messageQueue_->scheduleInRunLoop(loop, mode);
}

void ADMDuplexDataChannelBase::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                 std::string_view mode) {
    if (!loop || mode.empty()) return;
    std::lock_guard guard(*lock_);
    messageQueue_->removeFromRunLoop(loop, mode);
}

// Tells the delegate of a refusal directly on the calling thread, not through the queue, and
// returns false for the schedule methods to pass on.
bool ADMDuplexDataChannelBase::refuseSchedule(int code, DMDataChannelState state) {
    std::shared_ptr<ADMDuplexDataChannelDelegate> target;
    {
        // Released before the delegate is called, so the delegate can exchange itself or make
        // other calls that need this lock.
        std::lock_guard guard(delegateLock_);
        if (flags_ & ADMDuplexDataChannelDelegate::kRespondsToDidFailWithError) target = delegate_.lock();
    }
    if (target) {
        DMReleaseScope scope;
        target->dataChannelDidFailWithError(std::dynamic_pointer_cast<ADMDuplexDataChannel>(shared_from_this()),
                                            errorRecord(code, state));
    }
    return false;
}

bool ADMDuplexDataChannelBase::scheduleReadDataWithTimeout(double timeout) {
    const auto micros = DMTimeoutFromSeconds(timeout);
    if (!micros) return refuseSchedule(kDMDataChannelInvalidArgument, kDMDataChannelStateRead);
    if (!isOpened()) return refuseSchedule(kDMDataChannelNotOpen, kDMDataChannelStateRead);
    const auto p = provider();
    // Length 0 asks the provider for an open-ended read, which delivers blocks until a time-out, a
    // close or another failure ends it.
    const std::int32_t status = p ? p->readAsyncDataOfLength(0, *micros) : kDMStatusNotConnected;
    if (status != kDMStatusSuccess) return refuseSchedule(translateError(status), kDMDataChannelStateRead);
    expectReports();
    return true;
}

bool ADMDuplexDataChannelBase::scheduleReadDataOfLength(std::uint64_t length, double timeout) {
    const auto micros = DMTimeoutFromSeconds(timeout);
    // Zero is refused here, because the provider would take it for an open-ended read.
    if (length == 0 || !micros) return refuseSchedule(kDMDataChannelInvalidArgument, kDMDataChannelStateRead);
    if (!isOpened()) return refuseSchedule(kDMDataChannelNotOpen, kDMDataChannelStateRead);
    const auto p = provider();
    const std::int32_t status = p ? p->readAsyncDataOfLength(length, *micros) : kDMStatusNotConnected;
    if (status != kDMStatusSuccess) return refuseSchedule(translateError(status), kDMDataChannelStateRead);
    expectReports();
    return true;
}

bool ADMDuplexDataChannelBase::scheduleWriteData(std::shared_ptr<const platform::Data> data, double timeout) {
    const auto micros = DMTimeoutFromSeconds(timeout);
    if (!data || data->empty() || !micros)
        return refuseSchedule(kDMDataChannelInvalidArgument, kDMDataChannelStateWrite);
    if (!isOpened()) return refuseSchedule(kDMDataChannelNotOpen, kDMDataChannelStateWrite);
    std::int32_t status;
    {
        // Held from the start of the write until its data is stored. writeDataFinished takes the
        // same lock to release the data, so a quick end cannot come before the store and leave the
        // data held afterwards.
        std::lock_guard guard(*lock_);
        status = provider_ ? provider_->writeAsyncData(data->data(), data->size(), *micros) : kDMStatusNotConnected;
        // The provider borrows the bytes, so the channel keeps them until the write ends. After a
        // refusal the field stays as it was, since it may hold the data of a write still in
        // progress.
        if (status == kDMStatusSuccess) writeData_ = std::move(data);
    }
    if (status != kDMStatusSuccess) return refuseSchedule(translateError(status), kDMDataChannelStateWrite);
    expectReports();
    return true;
}

std::shared_ptr<ADMDuplexDataChannelDelegate> ADMDuplexDataChannelBase::delegate() const {
    std::lock_guard guard(delegateLock_);
    return delegate_.lock();
}

void ADMDuplexDataChannelBase::setDelegate(std::weak_ptr<ADMDuplexDataChannelDelegate> delegate) {
    std::lock_guard guard(delegateLock_);
    delegate_ = std::move(delegate);
    // The answers are read once and cached with the delegate; if they change later, setDelegate
    // has to be called again for the channel to notice.
    const auto strong = delegate_.lock();
    flags_ = strong ? strong->respondsTo() : 0;
}

// Asks the delegate when it answers the question (flag), else whether a close was requested.
bool ADMDuplexDataChannelBase::askCancel(unsigned flag) {
    std::shared_ptr<ADMDuplexDataChannelDelegate> target;
    {
        std::lock_guard guard(delegateLock_);
        if (flags_ & flag) target = delegate_.lock();
    }
    // A delegate that answers the question decides alone; the channel's own close request counts
    // when there is no such delegate.
    if (!target) return shouldClose();
    DMReleaseScope scope;
    const auto self = std::dynamic_pointer_cast<ADMDuplexDataChannel>(shared_from_this());
    return flag == ADMDuplexDataChannelDelegate::kRespondsToShouldCancelRead ? target->shouldCancelRead(self)
                                                                            : target->shouldCancelWrite(self);
}

bool ADMDuplexDataChannelBase::shouldCancelRead() {
    return askCancel(ADMDuplexDataChannelDelegate::kRespondsToShouldCancelRead);
}

bool ADMDuplexDataChannelBase::shouldCancelWrite() {
    return askCancel(ADMDuplexDataChannelDelegate::kRespondsToShouldCancelWrite);
}

// Called after a transfer is scheduled and again on progress, so the run loop keeps polling while
// more is due. The ends of transfers do not renew it.
void ADMDuplexDataChannelBase::expectReports() {
    if (!messageQueue_) return;
    if (const auto source = messageQueue_->CFSource()) source->expectSignalWithin(kNextReportWithin);
}

// A progress report: the transfer goes on, so another report (or its end) follows.
void ADMDuplexDataChannelBase::readDataOfSize(const std::uint8_t* bytes, std::uint64_t count) {
    expectReports();
    // The bytes are copied because the provider rewinds or frees its buffer after this call, while
    // the message may still be waiting in the queue.
    invokeDelegateSelector(kDidReadDataBlock, blockPool_->copyOf(bytes, count));
}

void ADMDuplexDataChannelBase::writeDataOfSize(std::uint64_t count) {
    expectReports();
    invokeDelegateSelector(kDidWriteDataBlockOfLength, count);
}

// The end goes through the same queue as the blocks, so it is queued behind the bytes reported
// before it.
void ADMDuplexDataChannelBase::readDataFinished(std::int32_t status) {
    if (status == kDMStatusSuccess) {
        invokeDelegateSelector(kDidFinishReadData);
    } else {
        invokeDelegateSelector(kDidFailWithError, errorRecord(translateError(status), kDMDataChannelStateRead));
    }
}

void ADMDuplexDataChannelBase::writeDataFinished(std::int32_t status) {
    if (status == kDMStatusSuccess) {
        invokeDelegateSelector(kDidFinishWriteData);
    } else {
        invokeDelegateSelector(kDidFailWithError, errorRecord(translateError(status), kDMDataChannelStateWrite));
    }
    std::lock_guard guard(*lock_);
    // The provider has finished with the borrowed bytes by now, on success and failure alike, so
    // the channel's reference can go.
    writeData_.reset();
}

void ADMDuplexDataChannelBase::invokeDelegateSelector(std::string_view selector, std::any object) {
    if (messageQueue_) messageQueue_->addObject(ADMQueueMessage::queueMessageWithName(std::string(selector), std::move(object)));
}

void ADMDuplexDataChannelBase::messageQueue(ADMMessageQueue&, const std::any& object) {
    // The pointer form of any_cast gives null for a wrong type instead of throwing, so a foreign
    // object is logged and skipped.
    const auto* message = std::any_cast<std::shared_ptr<ADMQueueMessage>>(&object);
    if (!message || !*message || !(*message)->name()) {
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "Wrong message sent");
        return;
    }
    std::shared_ptr<ADMDuplexDataChannelDelegate> target;
    unsigned flags;
    {
        // Delegate and flags are copied under one hold of the lock, so they belong together even
        // if setDelegate runs at the same time. The strong reference keeps the delegate alive for
        // the call.
        std::lock_guard guard(delegateLock_);
        target = delegate_.lock();
        flags = flags_;
    }
    if (!target) return;
    const auto self = std::dynamic_pointer_cast<ADMDuplexDataChannel>(shared_from_this());
    const std::string& selector = *(*message)->name();
    const std::any& arg = (*message)->object();
    using D = ADMDuplexDataChannelDelegate;
    // A report that the delegate does not answer matches none of the branches and is dropped
    // without a log entry.
    if (selector == kDidReadDataBlock && (flags & D::kRespondsToDidReadDataBlock)) {
        // The stored type has to match exactly: a shared_ptr to non-const data would not be found
        // here.
        if (const auto* block = std::any_cast<std::shared_ptr<const platform::Data>>(&arg))
            target->dataChannelDidReadDataBlock(self, *block);
    } else if (selector == kDidWriteDataBlockOfLength && (flags & D::kRespondsToDidWriteDataBlockOfLength)) {
        if (const auto* count = std::any_cast<std::uint64_t>(&arg)) target->dataChannelDidWriteDataBlockOfLength(self, *count);
    } else if (selector == kDidFinishReadData && (flags & D::kRespondsToDidFinishReadData)) {
        target->dataChannelDidFinishReadData(self);
    } else if (selector == kDidFinishWriteData && (flags & D::kRespondsToDidFinishWriteData)) {
        target->dataChannelDidFinishWriteData(self);
    } else if (selector == kDidFailWithError && (flags & D::kRespondsToDidFailWithError)) {
        if (const auto* record = std::any_cast<platform::Dictionary>(&arg)) target->dataChannelDidFailWithError(self, *record);
    }
}

// Turns provider statuses into the channel codes that callers and delegates see in error records.
int ADMDuplexDataChannelBase::translateError(std::int32_t status) {
    switch (status) {
    case kDMStatusSuccess: return kDMDataChannelNoError;
    case kDMStatusTimedOut: return kDMDataChannelTimedOut;
    case kDMStatusInvalidArgument: return kDMDataChannelInvalidArgument;
    case kDMStatusNotConnected: return kDMDataChannelNotOpen;
    case kDMStatusInProgress: return kDMDataChannelInProgress;
    case kDMStatusOpeningBlocked: return kDMDataChannelOpeningBlocked;
    case kDMStatusPlugInKeepsOpen: return kDMDataChannelPlugInStatus;
    // Statuses without a code of their own end here, such as kDMStatusNotProvided from a read that
    // found no buffer.
    default: return kDMDataChannelFailure;
    }
}
