/*
 * Puts TLS on top of another duplex channel, acting both as the transport of its ADMSSLSession and
 * as the delegate of the channel below. An operation creates a ticket and calls the session, which
 * calls back into the secure read and write methods; these take deadline and mode from the ticket.
 * Synchronous requests wait on the channel below. Asynchronous ones schedule there and answer
 * would block, and the delegate callbacks later repeat the same TLS call. An asynchronous read and
 * write take turns: the later one stays pending until the earlier ends.
 */
#include "core/channels/ADMSecureDuplexDataChannel.h"

#include <algorithm>
#include <cstring>

#include "core/channels/DMChannelConstants.h"
#include "core/services/ADMServiceInfo.h"

namespace {

using Clock = std::chrono::steady_clock;

// The close alert must not hold up close() behind a silent peer.
constexpr double kCloseAlertTimeout = 1.0;

// Zero or a negative result means expired: a timeout of 5 s gives 3 after 2 s and -1 after 6 s. An
// unlimited timeout comes back unchanged, so it does not count down.
double leftOf(Clock::time_point start, double timeout) {
    if (timeout >= kDMUnlimitedTimeoutSeconds) return timeout;
    return timeout - std::chrono::duration<double>(Clock::now() - start).count();
}

// The state tells which direction failed, and failOperation reads it back to decide whose turn is
// next. Without a code the entry is left out.
platform::Dictionary record(std::optional<int> code, DMDataChannelState state) {
    platform::Dictionary result;
    result.set(std::string(kDMDataChannelState), static_cast<std::int64_t>(state));
    if (code) result.set(std::string(kDMErrorCode), static_cast<std::int64_t>(*code));
    return result;
}

// The host name wins over the IP address, and an empty value falls through to the next key. With
// neither, the result is empty and ADMSSLSession::create refuses to build a session.
std::string nameToCheck(const std::shared_ptr<ADMServiceInfo>& info) {
    if (!info) return {};
    const auto params = info->connectionParams();
    if (!params) return {};
    for (const auto key : {kHostNameParam, kIPAddressParam}) {
        const auto* value = params->find(key);
        if (value && value->string() && !value->string()->empty()) return *value->string();
    }
    return {};
}

// The record of the transport request that failed an operation: its own, or that of a
// request made for the other direction on its behalf (the handshake's reads during a write).
std::optional<platform::Dictionary> failureOf(ADMSecureReadTicket& ticket) {
    if (ticket.error) return std::move(ticket.error);
    if (ticket.intermediateWriteTicket && ticket.intermediateWriteTicket->error)
        return std::move(ticket.intermediateWriteTicket->error);
    return std::nullopt;
}

// The mirror case: a write whose handshake read failed finds the record on its intermediate read
// ticket. The record is moved out, so ask once, just before the ticket is dropped.
std::optional<platform::Dictionary> failureOf(ADMSecureWriteTicket& ticket) {
    if (ticket.error) return std::move(ticket.error);
    if (ticket.intermediateReadTicket && ticket.intermediateReadTicket->error)
        return std::move(ticket.intermediateReadTicket->error);
    return std::nullopt;
}

// A failure raised inside the TLS layer leaves no transport record, and a record may lack a code;
// both become the general failure code.
int codeOf(const std::optional<platform::Dictionary>& failure) {
    const auto* code = failure ? failure->find(kDMErrorCode) : nullptr;
    return code ? static_cast<int>(code->toInt(kDMDataChannelFailure)) : kDMDataChannelFailure;
}

}  // namespace

// Counted from the start of the whole operation, so every transport request made for it gets what
// remains, not a fresh timeout.
double ADMSecureReadTicket::timeoutLeft() const { return leftOf(startDate, timeout); }
double ADMSecureWriteTicket::timeoutLeft() const { return leftOf(startDate, timeout); }

// Returns nullptr without a channel, without a name to check the certificate against, or when the
// session cannot be set up.
std::shared_ptr<ADMSecureDuplexDataChannel> ADMSecureDuplexDataChannel::create(
    std::shared_ptr<IDMDuplexDataChannelBase> channel, DMSSLTrust trust) {
    if (!channel) return nullptr;
    if (trust.hostName.empty()) trust.hostName = nameToCheck(channel->serviceInfo());
    auto secure = std::make_shared<ADMSecureDuplexDataChannel>();
    // The session keeps a bare pointer to this object, which owns it and so outlives it. Setting
    // up the session does no transport I/O, so channel_ may still be unset here.
    secure->SSLSession_ = ADMSSLSession::create(secure.get(), std::move(trust));
    if (!secure->SSLSession_) return nullptr;
    secure->channel_ = std::move(channel);
    secure->channel_->setDelegate(std::static_pointer_cast<ADMDuplexDataChannelDelegate>(secure));
    return secure;
}

// close() comes first because the close alert still has to travel through channel_; the delegate
// is detached after that. channel_ is null when create() gave up before assigning it.
ADMSecureDuplexDataChannel::~ADMSecureDuplexDataChannel() {
    close();
    if (channel_) channel_->setDelegate({});
}

// Delegate calls carry this channel, not the one underneath, so the receiver sees the object it
// works with.
std::shared_ptr<ADMDuplexDataChannel> ADMSecureDuplexDataChannel::self() {
    return std::dynamic_pointer_cast<ADMDuplexDataChannel>(shared_from_this());
}

bool ADMSecureDuplexDataChannel::responds(unsigned flag) const {
    auto d = delegate_.lock();
    return d && (d->respondsTo() & flag);
}

void ADMSecureDuplexDataChannel::reportFailure(const platform::Dictionary& error) {
    if (auto d = delegate_.lock(); d && (d->respondsTo() & kRespondsToDidFailWithError))
        d->dataChannelDidFailWithError(self(), error);
}

// Opens only the channel below. The TLS handshake waits for the first read or write, and its time
// counts against that operation's timeout.
bool ADMSecureDuplexDataChannel::open() { return channel_->open(); }
bool ADMSecureDuplexDataChannel::isOpened() { return channel_->isOpened(); }
std::string ADMSecureDuplexDataChannel::name() const { return channel_->name(); }
std::shared_ptr<ADMServiceInfo> ADMSecureDuplexDataChannel::serviceInfo() const { return channel_->serviceInfo(); }
void ADMSecureDuplexDataChannel::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    channel_->scheduleInRunLoop(loop, mode);
}
void ADMSecureDuplexDataChannel::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    channel_->removeFromRunLoop(loop, mode);
}

// Tickets go first, so the alert finds no ticket and is written synchronously under
// kCloseAlertTimeout. Operations still open end without a report, because the delegate callbacks
// return early once their ticket is gone.
void ADMSecureDuplexDataChannel::close() {
    readTicket_.reset();
    writeTicket_.reset();
    readAhead_ = {};
    readAheadOffset_ = readAheadEnd_ = 0;
    // Sends the close alert (a synchronous write outside any operation) when connected.
    SSLSession_.reset();
    // Last, since the alert above needs the channel open.
    if (channel_) channel_->close();
}

// ---- Synchronous operations ----

std::optional<platform::Dictionary> ADMSecureDuplexDataChannel::checkSync(bool hasArguments, double timeout,
                                                                          DMDataChannelState state, bool busy) {
    // close() drops the session, so later operations are refused as not open even if the channel
    // below is open.
    if (!channel_->isOpened() || !SSLSession_) return record(kDMDataChannelNotOpen, state);
    // Written as a negated comparison so that a NaN timeout is refused along with zero and
    // negative ones.
    if (!hasArguments || !(timeout > 0.0)) return record(kDMDataChannelInvalidArgument, state);
    if (busy) return record(kDMDataChannelInProgress, state);
    return std::nullopt;
}

// Success leaves the caller's error dictionary untouched. On failure the record of the transport
// is preferred, as it holds the real cause.
void ADMSecureDuplexDataChannel::finishSync(std::optional<platform::Dictionary> ticketError, DMDataChannelState state,
                                            bool ok, std::uint64_t processed, platform::Dictionary* error) {
    if (ok || !error) return;
    // A failure inside the TLS layer leaves no transport record: report it as a failure.
    platform::Dictionary result = ticketError ? *ticketError : record(kDMDataChannelFailure, state);
    // The record may come from a request for the other direction, such as a handshake read during
    // a write, so the state is set to that of the caller's operation.
    result.set(std::string(kDMDataChannelState), static_cast<std::int64_t>(state));
    result.set(std::string(kDMDataChannelProcessedDataLength), static_cast<std::int64_t>(processed));
    *error = std::move(result);
}

// Makes a single TLS read, so success may bring fewer bytes than asked. The plaintext is appended
// to what data already holds.
bool ADMSecureDuplexDataChannel::readDataUpToLength(platform::Data* data, std::uint64_t length, double timeout,
                                                    platform::Dictionary* error) {
    if (auto refused = checkSync(data && length > 0, timeout, kDMDataChannelStateRead, readTicket_ != nullptr)) {
        if (error) *error = *refused;
        return false;
    }
    readTicket_ = std::make_unique<ADMSecureReadTicket>(Clock::now(), timeout);
    // The plaintext lands in the caller's data, no scratch copy.
    const std::size_t old = data->size();
    // With 10 bytes in data and 100 asked, it grows to 110 and TLS writes from offset 10. If 40
    // arrive it is cut to 50; after a failure it returns to 10.
    data->resize(old + length);
    std::size_t processed = 0;
    const bool ok = SSLSession_->readData(data->data() + old, length, &processed) == 1;
    data->resize(old + (ok ? processed : 0));
    // Must precede the reset below, which destroys the ticket holding the record.
    auto ticketError = failureOf(*readTicket_);
    readTicket_.reset();
    finishSync(std::move(ticketError), kDMDataChannelStateRead, ok, processed, error);
    return ok;
}

// Repeats TLS reads until length bytes are there, all under one ticket, so the timeout covers the
// whole loop. If 60 of 100 bytes arrive before a failure, data keeps the 60, the error reports 60
// processed and the result is false.
bool ADMSecureDuplexDataChannel::readDataOfLength(platform::Data* data, std::uint64_t length, double timeout,
                                                  platform::Dictionary* error) {
    if (auto refused = checkSync(data && length > 0, timeout, kDMDataChannelStateRead, readTicket_ != nullptr)) {
        if (error) *error = *refused;
        return false;
    }
    readTicket_ = std::make_unique<ADMSecureReadTicket>(Clock::now(), timeout);
    const std::size_t old = data->size();
    data->resize(old + length);
    std::uint64_t total = 0;
    bool ok = true;
    while (total < length) {
        std::size_t processed = 0;
        if (SSLSession_->readData(data->data() + old + total, length - total, &processed) != 1) {
            ok = false;
            break;
        }
        total += processed;
    }
    data->resize(old + total);  // a failure keeps what came before it
    auto ticketError = failureOf(*readTicket_);
    readTicket_.reset();
    finishSync(std::move(ticketError), kDMDataChannelStateRead, ok, total, error);
    return ok;
}

// Zero always means failure or refusal here, because a successful TLS read delivers at least one
// byte.
std::uint64_t ADMSecureDuplexDataChannel::readDataToBuffer(void* buffer, std::uint64_t length, double timeout,
                                                           platform::Dictionary* error) {
    if (auto refused = checkSync(buffer && length > 0, timeout, kDMDataChannelStateRead, readTicket_ != nullptr)) {
        if (error) *error = *refused;
        return 0;
    }
    readTicket_ = std::make_unique<ADMSecureReadTicket>(Clock::now(), timeout);
    std::size_t processed = 0;
    const bool ok = SSLSession_->readData(buffer, length, &processed) == 1;
    auto ticketError = failureOf(*readTicket_);
    readTicket_.reset();
    finishSync(std::move(ticketError), kDMDataChannelStateRead, ok, processed, error);
    return ok ? processed : 0;
}

// On failure the error's processed length counts the plaintext of the batches that left whole. The
// session then refuses later writes too, since the handshake or the record sequence cannot be
// picked up again.
bool ADMSecureDuplexDataChannel::writeData(const platform::Data* data, double timeout, platform::Dictionary* error) {
    if (auto refused = checkSync(data && !data->empty(), timeout, kDMDataChannelStateWrite, writeTicket_ != nullptr)) {
        if (error) *error = *refused;
        return false;
    }
    writeTicket_ = std::make_unique<ADMSecureWriteTicket>(Clock::now(), timeout);
    // All plaintext is sent before the call returns, many records per underlying write.
    std::size_t total = 0;
    const bool ok = SSLSession_->writeAll(data->data(), data->size(), &total) == 1;
    auto ticketError = failureOf(*writeTicket_);
    writeTicket_.reset();
    finishSync(std::move(ticketError), kDMDataChannelStateWrite, ok, total, error);
    return ok;
}

// ---- Transport ----

ADMSecureReadTicket* ADMSecureDuplexDataChannel::currentReadTicket() {
    // Without a read ticket, the bytes are wanted by a write, typically for its handshake. The
    // null result means that no operation is open.
    if (readTicket_) return readTicket_.get();
    if (!writeTicket_) return nullptr;
    // Created on first need and reused for later requests. It copies the start and timeout, so the
    // write's budget is shared: 4 s into a 10 s write, a handshake read gets 6 s.
    if (!writeTicket_->intermediateReadTicket)
        writeTicket_->intermediateReadTicket =
            std::make_unique<ADMSecureReadTicket>(writeTicket_->startDate, writeTicket_->timeout);
    return writeTicket_->intermediateReadTicket.get();
}

// The reverse of currentReadTicket, for what TLS sends during a read. Null is expected during
// close(), where the alert belongs to no operation.
ADMSecureWriteTicket* ADMSecureDuplexDataChannel::currentWriteTicket() {
    if (writeTicket_) return writeTicket_.get();
    if (!readTicket_) return nullptr;
    if (!readTicket_->intermediateWriteTicket)
        readTicket_->intermediateWriteTicket =
            std::make_unique<ADMSecureWriteTicket>(readTicket_->startDate, readTicket_->timeout);
    return readTicket_->intermediateWriteTicket.get();
}

// Answers 1 for bytes delivered, 0 for would block and -1 for failure, which statusOf turns into
// TLS statuses. length goes in as the room available and comes out as the bytes delivered.
std::int32_t ADMSecureDuplexDataChannel::secureReadData(void* data, std::size_t* length) {
    ADMSecureReadTicket* ticket = currentReadTicket();
    if (!ticket || *length == 0) {
        *length = 0;
        return -1;
    }
    const double left = ticket->timeoutLeft();
    // Checked before any source of bytes, so an expired operation fails even when ciphertext is
    // already at hand. The record stored here is what failureOf later finds.
    if (left <= 0) {
        ticket->error = record(kDMDataChannelTimedOut, kDMDataChannelStateRead);
        *length = 0;
        return -1;
    }
    // Ciphertext a synchronous request read ahead comes first, whatever the operation.
    if (readAheadOffset_ < readAheadEnd_) {
        // These bytes arrived before anything the channel would deliver next, so taking them later
        // would put the stream out of order.
        ticket->error.reset();
        *length = takeReadAhead(data, *length);
        return 1;
    }
    // Only the operation's own ticket reads asynchronously; the handshake and requests made
    // for the other direction use synchronous reads.
    if (SSLSession_ && SSLSession_->isOpened() && ticket->isAsync && ticket == readTicket_.get()) {
        ticket->error.reset();
        // Second half of an asynchronous pull. For a 5-byte record header, the first call
        // schedules 5 bytes and answers 0; once they arrive, the repeated call lands here and
        // copies them. The mark is cleared so that the next pull, for the body, schedules anew.
        if (ticket->asyncReadFinished) {
            ticket->asyncReadFinished = false;
            const std::size_t count = std::min(*length, ticket->encriptedReadBuffer.size());
            std::memcpy(data, ticket->encriptedReadBuffer.data(), count);
            ticket->encriptedReadBuffer.clear();
            *length = count;
            return 1;
        }
        const std::size_t wanted = *length;
        *length = 0;
        // A refusal reported during this call reaches dataChannelDidFailWithError while inTLSCall_
        // is set, which stores the record on the ticket for continueAsyncRead to find.
        return channel_->scheduleReadDataOfLength(wanted, left) ? 0 : -1;
    }
    // The TLS layer asks for a record's header, then its body: one synchronous request takes
    // whatever has arrived, up to many records, and the next requests are served from it.
    // The buffer is kept, so a refill neither allocates nor zeroes it.
    const std::size_t capacity = std::max(*length, kReadAheadSize);
    // Only ever grows, so a later refill may use more room than this request needs.
    if (readAhead_.size() < capacity) readAhead_.resize(capacity);
    platform::Dictionary underlying;
    const std::uint64_t got = channel_->readDataToBuffer(readAhead_.data(), readAhead_.size(), left, &underlying);
    // Nothing read means failure or timeout; the record from below becomes the ticket's.
    if (got == 0) {
        ticket->error = std::move(underlying);
        *length = 0;
        return -1;
    }
    // If 300 bytes came for a request of 5, the window is 0 to 300; 5 go out now and 295 wait for
    // the next requests.
    readAheadOffset_ = 0;
    readAheadEnd_ = got;
    ticket->error.reset();
    *length = takeReadAhead(data, *length);
    return 1;
}

// Serves from the window between readAheadOffset_ and readAheadEnd_, possibly fewer bytes than
// asked. An emptied window goes back to 0, 0, which makes the next synchronous request refill it.
std::size_t ADMSecureDuplexDataChannel::takeReadAhead(void* data, std::size_t length) {
    const std::size_t count = std::min(length, readAheadEnd_ - readAheadOffset_);
    std::memcpy(data, readAhead_.data() + readAheadOffset_, count);
    readAheadOffset_ += count;
    if (readAheadOffset_ == readAheadEnd_) readAheadOffset_ = readAheadEnd_ = 0;
    return count;
}

std::int32_t ADMSecureDuplexDataChannel::secureWriteData(const void* data, std::size_t* length) {
    ADMSecureWriteTicket* ticket = currentWriteTicket();
    // The fixed timeout stands in when there is no ticket. Being above zero, it also keeps the
    // expiry branch below from touching a null ticket.
    const double left = ticket ? ticket->timeoutLeft() : kCloseAlertTimeout;
    if (left <= 0) {
        ticket->error = record(kDMDataChannelTimedOut, kDMDataChannelStateWrite);
        *length = 0;
        return -1;
    }
    const auto* begin = static_cast<const std::uint8_t*>(data);
    // While close() destroys the session, SSLSession_ is already null, so the alert takes the
    // synchronous path further down.
    if (SSLSession_ && SSLSession_->isOpened() && ticket && ticket->isAsync && ticket == writeTicket_.get()) {
        ticket->error.reset();
        // The TLS layer offers the same records again after would block. They have already been
        // written below, so the answer is done with length unchanged, and nothing is sent twice.
        if (ticket->asyncWriteFinished) {
            ticket->asyncWriteFinished = false;
            return 1;
        }
        // The write outlives this call while the session reuses its buffers, so the channel below
        // gets a copy it shares ownership of.
        auto copy = std::make_shared<const platform::Data>(begin, begin + *length);
        *length = 0;
        return channel_->scheduleWriteData(std::move(copy), left) ? 0 : -1;
    }
    const platform::Data bytes(begin, begin + *length);
    platform::Dictionary underlying;
    if (!channel_->writeData(&bytes, left, &underlying)) {
        if (ticket) ticket->error = std::move(underlying);
        *length = 0;
        return -1;
    }
    if (ticket) ticket->error.reset();
    return 1;
}

// A synchronous write's gathered records go to the underlying channel as they stand.
std::int32_t ADMSecureDuplexDataChannel::secureWriteRecords(const std::vector<std::uint8_t>& records) {
    ADMSecureWriteTicket* ticket = currentWriteTicket();
    // Close alerts and asynchronous writes need the ticket handling of secureWriteData. For the
    // rest, records is lent to the channel for the duration of the call, which saves the copy made
    // there.
    if (!ticket || (ticket->isAsync && ticket == writeTicket_.get())) {
        std::size_t length = records.size();
        return secureWriteData(records.data(), &length);
    }
    const double left = ticket->timeoutLeft();
    if (left <= 0) {
        ticket->error = record(kDMDataChannelTimedOut, kDMDataChannelStateWrite);
        return -1;
    }
    platform::Dictionary underlying;
    if (!channel_->writeData(&records, left, &underlying)) {
        ticket->error = std::move(underlying);
        return -1;
    }
    ticket->error.reset();
    return 1;
}

// ---- Asynchronous operations ----

bool ADMSecureDuplexDataChannel::scheduleReadDataWithTimeout(double timeout) {
    const std::uint64_t size = channel_->maxReadPacketSize();
    return scheduleReadDataOfLength(size > 0 ? size : 65536, timeout);
}

// length is a total, not a limit per block: for 100 bytes the delegate may get blocks of 60 and
// 40, then the finish call. Refusals are reported to the delegate as well as returned.
bool ADMSecureDuplexDataChannel::scheduleReadDataOfLength(std::uint64_t length, double timeout) {
    if (!channel_->isOpened() || !SSLSession_) {
        reportFailure(record(kDMDataChannelNotOpen, kDMDataChannelStateRead));
        return false;
    }
    if (!(timeout > 0.0) || length == 0) {
        reportFailure(record(kDMDataChannelInvalidArgument, kDMDataChannelStateRead));
        return false;
    }
    if (readTicket_) {
        reportFailure(record(kDMDataChannelInProgress, kDMDataChannelStateRead));
        return false;
    }
    readTicket_ = std::make_unique<ADMSecureReadTicket>(Clock::now(), timeout);
    readTicket_->isAsync = true;
    readTicket_->ownBuffer.resize(length);
    readTicket_->readBuffer = readTicket_->ownBuffer.data();
    readTicket_->readBufferSize = length;
    // The two directions share one TLS session, so this read waits until the write ends and
    // processPendingRead starts it. Its timeout is already running.
    if (writeTicket_ && writeTicket_->isAsync) {
        readTicket_->isPending = true;
        return true;
    }
    return continueAsyncRead();
}

bool ADMSecureDuplexDataChannel::scheduleWriteData(std::shared_ptr<const platform::Data> data, double timeout) {
    if (!channel_->isOpened() || !SSLSession_) {
        reportFailure(record(kDMDataChannelNotOpen, kDMDataChannelStateWrite));
        return false;
    }
    if (!data || data->empty() || !(timeout > 0.0)) {
        reportFailure(record(kDMDataChannelInvalidArgument, kDMDataChannelStateWrite));
        return false;
    }
    if (writeTicket_) {
        reportFailure(record(kDMDataChannelInProgress, kDMDataChannelStateWrite));
        return false;
    }
    writeTicket_ = std::make_unique<ADMSecureWriteTicket>(Clock::now(), timeout);
    writeTicket_->isAsync = true;
    writeTicket_->data = std::move(data);
    // Same rule the other way round: the write waits for processPendingWrite, and the data stays
    // owned by the ticket meanwhile.
    if (readTicket_ && readTicket_->isAsync) {
        writeTicket_->isPending = true;
        return true;
    }
    return continueAsyncWrite();
}

// TLS reads into the read ticket's block until its size is delivered or the TLS layer
// waits for the underlying channel. A failure ends the operation here: a failed TLS call
// with no underlying read started would otherwise leave it running forever.
bool ADMSecureDuplexDataChannel::continueAsyncRead() {
    while (readTicket_ && !readTicket_->isPending) {
        ADMSecureReadTicket* ticket = readTicket_.get();
        std::size_t processed = 0;
        inTLSCall_ = true;
        const std::int32_t result = SSLSession_->readData(ticket->readBuffer, ticket->readBufferSize, &processed);
        inTLSCall_ = false;
        // The transport has scheduled a read; dataChannelDidFinishReadData enters this loop again.
        if (result == 0) return true;
        if (result < 0) {
            // The code is worked out before failOperation runs, because that call destroys the
            // ticket.
            failOperation(codeOf(failureOf(*ticket)));
            return false;
        }
        // Only the size shrinks. Each block is written at the start of readBuffer again, which
        // works because the delegate receives a copy.
        ticket->readBufferSize -= processed;
        if (responds(kRespondsToDidReadDataBlock))
            delegate_.lock()->dataChannelDidReadDataBlock(
                self(), std::make_shared<const platform::Data>(ticket->readBuffer, ticket->readBuffer + processed));
        if (readTicket_.get() != ticket) return true;  // closed by the delegate
        if (ticket->readBufferSize == 0) {
            // Dropped before the delegate hears of the end, so it can schedule its next read from
            // within the callback. If a write is waiting, that new read queues behind it and the
            // write gets its turn.
            readTicket_.reset();
            if (responds(kRespondsToDidFinishReadData)) delegate_.lock()->dataChannelDidFinishReadData(self());
            processPendingWrite();
            return true;
        }
        // The next pull has to schedule a read of its own; a mark still set would send it to the
        // finished branch.
        ticket->asyncReadFinished = false;
    }
    return true;
}

bool ADMSecureDuplexDataChannel::continueAsyncWrite() {
    while (writeTicket_ && !writeTicket_->isPending) {
        ADMSecureWriteTicket* ticket = writeTicket_.get();
        std::size_t processed = 0;
        const auto& data = *ticket->data;
        inTLSCall_ = true;
        // Always the plaintext not yet reported: records of it may be in flight or encrypted ahead.
        const std::int32_t result =
            SSLSession_->writeData(data.data() + ticket->written, data.size() - ticket->written, &processed);
        inTLSCall_ = false;
        if (result < 0) {
            failOperation(codeOf(failureOf(*ticket)));
            return false;
        }
        // Added before the would-block return, because that result can also confirm an earlier
        // batch. With batches of 10 bytes and 30 to write, four calls confirm 0, 10, 10 and 10,
        // and only the last returns 1.
        ticket->written += processed;
        if (result == 0) return true;
        ticket->asyncWriteFinished = false;
        if (ticket->written >= data.size()) {
            // Taken before the reset, since data refers to bytes the ticket owns.
            const std::uint64_t total = data.size();
            writeTicket_.reset();
            if (responds(kRespondsToDidWriteDataBlockOfLength))
                delegate_.lock()->dataChannelDidWriteDataBlockOfLength(self(), total);
            if (responds(kRespondsToDidFinishWriteData)) delegate_.lock()->dataChannelDidFinishWriteData(self());
            processPendingRead();
            return true;
        }
    }
    return true;
}

// Ends the operation that is running, not the one waiting: a read that is not pending, otherwise
// the write. For a write the session also discards its encrypted records, and if there were some
// it refuses further writes, as the server would see a gap in the sequence.
platform::Dictionary ADMSecureDuplexDataChannel::processErrorWithCode(std::optional<int> code) {
    if (readTicket_ && !readTicket_->isPending) {
        readTicket_.reset();
        return record(code, kDMDataChannelStateRead);
    }
    writeTicket_.reset();
    if (SSLSession_) SSLSession_->abandonWrite();
    return record(code, kDMDataChannelStateWrite);
}

void ADMSecureDuplexDataChannel::failOperation(int code) {
    // The ticket is gone before the report, so the delegate may schedule a new operation while
    // handling the failure.
    const platform::Dictionary result = processErrorWithCode(code);
    reportFailure(result);
    // The other direction may have been waiting for this one to end; without this step it would
    // stay pending.
    if (result.find(kDMDataChannelState)->toInt() == kDMDataChannelStateRead)
        processPendingWrite();
    else
        processPendingRead();
}

void ADMSecureDuplexDataChannel::processPendingRead() {
    if (!readTicket_ || !readTicket_->isPending) return;
    // Waiting counts against the timeout: a 5 s read queued behind a write that took 6 s fails
    // here without a TLS call.
    if (readTicket_->timeoutLeft() <= 0) {
        readTicket_.reset();
        reportFailure(record(kDMDataChannelTimedOut, kDMDataChannelStateRead));
        return;
    }
    readTicket_->isPending = false;
    (void)continueAsyncRead();
}

void ADMSecureDuplexDataChannel::processPendingWrite() {
    if (!writeTicket_ || !writeTicket_->isPending) return;
    if (writeTicket_->timeoutLeft() <= 0) {
        // Nothing of a pending write has been encrypted yet, so unlike a failed running write it
        // needs no abandonWrite and later writes can go on.
        writeTicket_.reset();
        reportFailure(record(kDMDataChannelTimedOut, kDMDataChannelStateWrite));
        return;
    }
    writeTicket_->isPending = false;
    (void)continueAsyncWrite();
}

// ---- Delegate of the underlying channel ----

bool ADMSecureDuplexDataChannel::shouldCancelRead(const std::shared_ptr<ADMDuplexDataChannel>&) {
    // Passes the question from the channel below on to this channel's own delegate. Without a
    // delegate that answers it, the read goes on.
    auto d = delegate_.lock();
    return d && (d->respondsTo() & kRespondsToShouldCancelRead) && d->shouldCancelRead(self());
}

bool ADMSecureDuplexDataChannel::shouldCancelWrite(const std::shared_ptr<ADMDuplexDataChannel>&) {
    auto d = delegate_.lock();
    return d && (d->respondsTo() & kRespondsToShouldCancelWrite) && d->shouldCancelWrite(self());
}

// The block is ciphertext, so it is collected for the TLS layer and not passed on. Blocks add up
// until the finish callback.
void ADMSecureDuplexDataChannel::dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                                             const std::shared_ptr<const platform::Data>& block) {
    if (!readTicket_ || !block) return;
    readTicket_->encriptedReadBuffer.insert(readTicket_->encriptedReadBuffer.end(), block->begin(), block->end());
}

void ADMSecureDuplexDataChannel::dataChannelDidFinishReadData(const std::shared_ptr<ADMDuplexDataChannel>&) {
    // A completion that arrives after close() or a failure finds no ticket and is ignored.
    if (!readTicket_) return;
    readTicket_->asyncReadFinished = true;
    (void)continueAsyncRead();
}

// One batch of records has been written below, which need not be the end of the caller's write.
// The repeated TLS call picks up the mark as confirmation and sends the next batch.
void ADMSecureDuplexDataChannel::dataChannelDidFinishWriteData(const std::shared_ptr<ADMDuplexDataChannel>&) {
    if (!writeTicket_) return;
    writeTicket_->asyncWriteFinished = true;
    (void)continueAsyncWrite();
}

void ADMSecureDuplexDataChannel::dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&,
                                                             const platform::Dictionary& error) {
    if (!readTicket_ && !writeTicket_) return;
    // A refusal inside a TLS call: the call's caller ends the operation once the TLS layer
    // has let go of the ticket's buffer.
    if (inTLSCall_) {
        // Same choice as in processErrorWithCode, so the record lands on the ticket that
        // failOperation will end.
        if (readTicket_ && !readTicket_->isPending)
            readTicket_->error = error;
        else if (writeTicket_)
            writeTicket_->error = error;
        return;
    }
    const auto* code = error.find(kDMErrorCode);
    // Outside a TLS call nobody else will end the operation, so it ends here, with the general
    // code if the record has none.
    failOperation(code ? static_cast<int>(code->toInt(kDMDataChannelFailure)) : kDMDataChannelFailure);
}
