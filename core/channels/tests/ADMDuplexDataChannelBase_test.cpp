// labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "ChannelTestSupport.h"
#include "core/channels/ADMChannelsTrackerImp.h"
#include "platform/foundation/NotificationCenter.h"

using namespace channeltest;

namespace {

// Reads from the raw descriptor until count bytes are there or recv reports end of stream or an
// error. The result can therefore be shorter than count, and callers compare it with the whole
// expected payload so that a short read shows as a mismatch.
platform::Data receive(int fd, std::size_t count) {
    platform::Data out(count);
    std::size_t done = 0;
    while (done < count) {
        // One recv may hand over fewer bytes than asked for. If 60 of 100 come first, the next
        // call writes at offset 60 and asks for the remaining 40.
        const ssize_t n = ::recv(fd, out.data() + done, count - done, 0);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The vector started at full size filled with zeros. Cutting it to done keeps a short result
    // from looking like real zero bytes.
    out.resize(done);
    return out;
}

}  // namespace

TEST(ADMDuplexDataChannelBase, TimeOutAfterPartialReadSucceedsOnlyForUpToReads) {
    const platform::Data sent = bytes(10);
    {  // up to: a time-out after some bytes is a success with those bytes
        SocketPairChannel c;
        ASSERT_TRUE(c.channel->open());
        sendAll(c.peer(), sent);
        // All ten bytes are already waiting, but the injected status lets four through and then
        // reports a time-out. The outcome depends on the injected status and not on how fast the
        // peer is.
        c.device->injectReadStatus(kDMStatusTimedOut, 4);
        // The marker byte shows that a read appends to the caller's data instead of replacing it:
        // one old byte and four new ones make the five expected below.
        platform::Data got = {0xEE};
        platform::Dictionary error;
        EXPECT_TRUE(c.channel->readDataUpToLength(&got, 100, 1.0, &error));
        EXPECT_EQ(got, (platform::Data{0xEE, sent[0], sent[1], sent[2], sent[3]}));
        EXPECT_TRUE(error.empty());
    }
    {  // exact: the same time-out fails with code 1 and the bytes appended so far
        SocketPairChannel c;
        ASSERT_TRUE(c.channel->open());
        sendAll(c.peer(), sent);
        c.device->injectReadStatus(kDMStatusTimedOut, 4);
        platform::Data got;
        platform::Dictionary error;
        EXPECT_FALSE(c.channel->readDataOfLength(&got, 10, 1.0, &error));
        EXPECT_EQ(got, platform::Data(sent.begin(), sent.begin() + 4));
        EXPECT_EQ(code(error), kDMDataChannelTimedOut);
        // The error record counts the bytes moved before the failure, so a caller can tell that
        // four of the ten asked for are already in its data.
        EXPECT_EQ(processed(error), 4);
        EXPECT_EQ(state(error), kDMDataChannelStateRead);
        // A time-out ends the read but not the connection. The channel can be used again without
        // another open.
        EXPECT_TRUE(c.channel->isOpened());
    }
    {  // a real time-out of the transport: 4 of 10 bytes arrive
        SocketPairChannel c;
        ASSERT_TRUE(c.channel->open());
        // Nothing is injected in this part: six of the ten bytes are simply not sent, so the
        // read's own time limit has to end it.
        sendAll(c.peer(), platform::Data(sent.begin(), sent.begin() + 4));
        std::uint8_t buffer[10];
        platform::Dictionary error;
        // The buffer variant follows the up-to rule and returns the count: ten are asked for, four
        // are there, the result is 4.
        EXPECT_EQ(c.channel->readDataToBuffer(buffer, sizeof buffer, 0.2, &error), 4u);
        platform::Data got;
        // The four bytes were consumed by the read above, so this one waits its 0.2 seconds with
        // nothing arriving. That is why its processed count is 0 and not 4.
        EXPECT_FALSE(c.channel->readDataOfLength(&got, 10, 0.2, &error));
        EXPECT_EQ(code(error), kDMDataChannelTimedOut);
        EXPECT_EQ(processed(error), 0);
    }
}

TEST(ADMDuplexDataChannelBase, SecondSynchronousReadIsRefusedAndFirstIsUndisturbed) {
    SocketPairChannel c;
    ASSERT_TRUE(c.channel->open());
    platform::Data first;
    bool firstResult = false;
    // The first read needs ten bytes and none have been sent, so it stays pending. The lambda
    // writes first and firstResult without a lock, so the test thread must not look at them before
    // the join.
    std::thread reader([&] { firstResult = c.channel->readDataOfLength(&first, 10, 20.0); });
    // Without this wait the read on the test thread could get in first, and the refusal would hit
    // the wrong one of the two.
    ASSERT_TRUE(c.device->waitForReadInProgress(10.0));
    platform::Data second;
    platform::Dictionary error;
    // This read would be content with a single byte, but it is refused because another read is in
    // progress, before it can take anything from the stream.
    EXPECT_FALSE(c.channel->readDataUpToLength(&second, 10, 1.0, &error));
    EXPECT_EQ(code(error), kDMDataChannelInProgress);
    EXPECT_EQ(state(error), kDMDataChannelStateRead);
    EXPECT_EQ(processed(error), 0);
    // Exactly ten bytes are sent, and only after the refusal. Had the second read taken even one
    // of them, the first would come up short and time out.
    sendAll(c.peer(), bytes(10));
    reader.join();
    EXPECT_TRUE(firstResult);
    EXPECT_EQ(first, bytes(10));
}

TEST(ADMDuplexDataChannelBase, InlineFailuresCloseUnlessTheyLeaveTheConnectionOpen) {
    // Each row gives the status reported by the device, the channel error code it must turn into,
    // and whether the connection survives. The raw status -99 comes out as the general failure
    // code and closes the channel.
    const struct {
        DMTransportStatus status;
        int code;
        bool staysOpen;
    } cases[] = {
        {kDMStatusInvalidArgument, kDMDataChannelInvalidArgument, false},
        {kDMStatusTimedOut, kDMDataChannelTimedOut, true},
        {kDMStatusPlugInKeepsOpen, kDMDataChannelPlugInStatus, true},
        {-99, kDMDataChannelFailure, false},
    };
    for (const auto& k : cases) {
        // Every row gets a channel of its own, so a connection closed by one status cannot
        // influence the next row.
        SocketPairChannel c;
        ASSERT_TRUE(c.channel->open());
        // No bytes are let through before the status. This matters for the time-out row: with four
        // bytes an up-to read succeeds, with zero it has nothing to return and fails.
        c.device->injectReadStatus(k.status, 0);
        platform::Data got;
        platform::Dictionary error;
        EXPECT_FALSE(c.channel->readDataUpToLength(&got, 8, 1.0, &error)) << k.status;
        EXPECT_EQ(code(error), k.code) << k.status;
        EXPECT_EQ(c.channel->isOpened(), k.staysOpen) << k.status;
        if (!k.staysOpen) {  // later operations fail with code 3 until it is opened again
            platform::Data again = bytes(3);
            // The same error record is passed in again. It must now describe the refused write,
            // with the write state and the not-open code, and not the read that closed the
            // channel.
            EXPECT_FALSE(c.channel->writeData(&again, 1.0, &error));
            EXPECT_EQ(code(error), kDMDataChannelNotOpen);
            EXPECT_EQ(state(error), kDMDataChannelStateWrite);
            EXPECT_TRUE(c.channel->open());
        }
    }
}

TEST(ADMDuplexDataChannelBase, HandedOverTransfersRunOnTheIOThread) {
    // Both set-ups must keep transfers off the calling thread: the first with a worker started by
    // a scheduled read, the second with a private I/O thread and no scheduled transfer before the
    // synchronous calls.
    for (const bool privateThread : {false, true}) {
        SocketPairChannel c(platform::Dictionary{{"TestPrivateIOThread", privateThread}});
        ASSERT_TRUE(c.channel->open());
        if (!privateThread) {
            ASSERT_TRUE(c.channel->scheduleReadDataWithTimeout(30.0));  // starts the worker
        }
        const platform::Data payload = bytes(100);
        platform::Dictionary error;
        EXPECT_TRUE(c.channel->writeData(&payload, 5.0, &error)) << code(error);
        EXPECT_EQ(receive(c.peer(), payload.size()), payload);
        sendAll(c.peer(), bytes(6, 9));
        // Without the private thread, the read scheduled above is still pending and these six
        // bytes are meant for it. A synchronous read is tried only where no other read is
        // outstanding.
        if (privateThread) {
            platform::Data got;
            EXPECT_TRUE(c.channel->readDataOfLength(&got, 6, 5.0, &error)) << code(error);
            EXPECT_EQ(got, bytes(6, 9));
        }
        const auto threads = c.device->transferThreads();
        // An empty set would let the next check pass without any transfer having been recorded, so
        // the set must hold something first.
        EXPECT_FALSE(threads.empty());
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "private " << privateThread;
    }
}

TEST(ADMDuplexDataChannelBase, CloseDuringOpenMakesOpenFail) {
    SocketPairChannel c;
    std::thread closer;
    // The hook runs inside open(). It starts a close on a second thread and holds the opening
    // until shouldClose() shows that the request has arrived, which fixes the order of the two
    // without sleeping.
    c.device->setOpenHook([&] {
        closer = std::thread([&] { c.channel->close(); });
        // The limit keeps a close request that never shows up from hanging the test. After ten
        // seconds the hook returns and the expectations below decide the outcome.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!c.channel->shouldClose() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    });
    EXPECT_FALSE(c.channel->open());
    // close() may still be running when open() returns. Joining first makes sure that it has
    // finished before the state is looked at.
    closer.join();
    EXPECT_FALSE(c.channel->isOpened());
    EXPECT_FALSE(c.channel->provider()->isOpen());
    // With the hook left in place, the next open would start another close and fail in the same
    // way.
    c.device->setOpenHook(nullptr);
    EXPECT_TRUE(c.channel->open());  // a closed channel opens again
}

TEST(ADMDuplexDataChannelBase, RefusedSchedulesReachTheDelegateBeforeReturningFalse) {
    SocketPairChannel c;  // never opened
    auto delegate = std::make_shared<RecordingDelegate>();
    c.channel->setDelegate(delegate);
    const auto data = std::make_shared<const platform::Data>(bytes(4));
    // The first three rows have good arguments and fail because the channel is not open. The
    // others have bad arguments and must report those instead, which shows that arguments are
    // checked before the open state. NaN needs a row of its own because every ordered comparison
    // with it is false, so a plain check for a negative time-out would let it pass.
    const struct {
        std::function<bool()> call;
        int code;
        int state;
    } cases[] = {
        {[&] { return c.channel->scheduleReadDataWithTimeout(1.0); }, kDMDataChannelNotOpen, kDMDataChannelStateRead},
        {[&] { return c.channel->scheduleReadDataOfLength(4, 1.0); }, kDMDataChannelNotOpen, kDMDataChannelStateRead},
        {[&] { return c.channel->scheduleWriteData(data, 1.0); }, kDMDataChannelNotOpen, kDMDataChannelStateWrite},
        {[&] { return c.channel->scheduleReadDataWithTimeout(-0.1); }, kDMDataChannelInvalidArgument,
         kDMDataChannelStateRead},
        {[&] { return c.channel->scheduleReadDataOfLength(0, 1.0); }, kDMDataChannelInvalidArgument,
         kDMDataChannelStateRead},
        {[&] { return c.channel->scheduleWriteData(data, std::nan("")); }, kDMDataChannelInvalidArgument,
         kDMDataChannelStateWrite},
        {[&] { return c.channel->scheduleWriteData(nullptr, 1.0); }, kDMDataChannelInvalidArgument,
         kDMDataChannelStateWrite},
    };
    std::size_t expected = 0;
    for (const auto& k : cases) {
        EXPECT_FALSE(k.call());
        ++expected;
        std::lock_guard guard(delegate->lock);
        // One more error per call, no more and no fewer. This is an ASSERT because back() on an
        // empty vector would be undefined.
        ASSERT_EQ(delegate->errors.size(), expected);  // already there when the call returned
        EXPECT_EQ(code(delegate->errors.back()), k.code);
        EXPECT_EQ(state(delegate->errors.back()), k.state);
        // The run loop has not been turned, so the delegate must have been told directly on the
        // calling thread, from inside the schedule call.
        EXPECT_EQ(delegate->failThreads.back(), std::this_thread::get_id());
    }

    // Clearing one bit of the mask makes a delegate that says it does not take failure calls. The
    // refusal must then show only in the return value.
    auto silent = std::make_shared<RecordingDelegate>(ADMDuplexDataChannelDelegate::kRespondsToAll &
                                                      ~ADMDuplexDataChannelDelegate::kRespondsToDidFailWithError);
    c.channel->setDelegate(silent);
    EXPECT_FALSE(c.channel->scheduleReadDataWithTimeout(1.0));
    // The predicate is never true, so this just turns the run loop for 0.05 seconds and gives a
    // call posted late the chance to appear.
    runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(silent->eventList().empty());
}

TEST(ADMDuplexDataChannelBase, ExactAsyncReadDeliversEachBlockThenFinishes) {
    SocketPairChannel c;
    auto delegate = std::make_shared<RecordingDelegate>();
    c.channel->setDelegate(delegate);
    ASSERT_TRUE(c.channel->open());
    // The read is scheduled before any data is sent, so it has to be satisfied piece by piece as
    // the bytes come in.
    ASSERT_TRUE(c.channel->scheduleReadDataOfLength(10, 10.0));
    const platform::Data all = bytes(10);
    sendAll(c.peer(), platform::Data(all.begin(), all.begin() + 4));
    // Waiting for the first block keeps the two sends apart. Sent back to back, the 4 and 6 bytes
    // could arrive together as one block of ten.
    ASSERT_TRUE(runUntil([&] { return delegate->count("block") == 1; }));
    sendAll(c.peer(), platform::Data(all.begin() + 4, all.end()));
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishRead") == 1; }));
    EXPECT_EQ(delegate->eventList(), (std::vector<std::string>{"block", "block", "finishRead"}));
    std::lock_guard guard(delegate->lock);
    EXPECT_EQ(delegate->blocks[0], platform::Data(all.begin(), all.begin() + 4));
    EXPECT_EQ(delegate->blocks[1], platform::Data(all.begin() + 4, all.end()));
}

TEST(ADMDuplexDataChannelBase, WhateverArrivesReadDeliversChunksThenOneTimeOutThroughOneBuffer) {
    SocketPairChannel c;
    auto delegate = std::make_shared<RecordingDelegate>();
    c.channel->setDelegate(delegate);
    ASSERT_TRUE(c.channel->open());
    // The time-out is what ends this kind of read, as it has no length to fulfil. It must be long
    // enough for the three rounds below and short enough to wait for afterwards.
    ASSERT_TRUE(c.channel->scheduleReadDataWithTimeout(3.0));
    for (std::size_t i = 1; i <= 3; ++i) {
        // The chunks hold 5, 10 and 15 bytes, each made with a different second argument. Each
        // round waits for its own block, so two chunks cannot merge into one.
        sendAll(c.peer(), bytes(5 * i, static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(runUntil([&] { return delegate->count("block") == i; }));
    }
    ASSERT_TRUE(runUntil([&] { return delegate->count("fail") == 1; }));
    // Turns the run loop a little longer so that a second failure call, if there were one, would
    // land in the event list compared below.
    runUntil([] { return false; }, 0.05);
    EXPECT_EQ(delegate->eventList(), (std::vector<std::string>{"block", "block", "block", "fail"}));
    std::lock_guard guard(delegate->lock);
    EXPECT_EQ(code(delegate->errors[0]), kDMDataChannelTimedOut);
    EXPECT_EQ(state(delegate->errors[0]), kDMDataChannelStateRead);
    EXPECT_EQ(delegate->blocks[2], bytes(15, 3));
    // The device notes the buffers handed to it for asynchronous reads. One entry means that the
    // three deliveries and the final wait went through the same memory.
    EXPECT_EQ(c.device->asyncReadBuffers().size(), 1u);
}

// Keeps the blocks it is told to keep, lets the others go at once.
class KeepingDelegate : public ADMDuplexDataChannelDelegate {
public:
    // Only the block call is announced, so the end of the read and the closing of the channel are
    // not reported to this delegate.
    unsigned respondsTo() const override { return kRespondsToDidReadDataBlock; }
    void dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const std::shared_ptr<const platform::Data>& block) override {
        copies.push_back(*block);
        // The shared pointer keeps the block itself alive, and the copy beside it freezes its
        // content on arrival. If the buffer were reused while held, the two would differ later.
        if (keepNext) kept.emplace_back(block, *block);
    }
    bool keepNext = false;
    std::vector<platform::Data> copies;
    std::vector<std::pair<std::shared_ptr<const platform::Data>, platform::Data>> kept;  // block, bytes on arrival
};

// Buffers of released blocks are reused for later ones: a block still held must never see
// later bytes, and may outlive its channel.
TEST(ADMDuplexDataChannelBase, HeldBlocksKeepTheirBytesWhileLaterBlocksReuseBuffers) {
    // Declared outside the inner scope so that the kept blocks outlive the channel that made them.
    auto delegate = std::make_shared<KeepingDelegate>();
    std::vector<platform::Data> sent;
    {
        SocketPairChannel c;
        c.channel->setDelegate(delegate);
        ASSERT_TRUE(c.channel->open());
        ASSERT_TRUE(c.channel->scheduleReadDataWithTimeout(30.0));
        // Growing, shrinking and repeated sizes; every third block is held.
        const std::size_t sizes[] = {64, 4096, 7, 4096, 65536, 1, 300, 65536, 12, 4096, 9000, 5};
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            // The second argument changes with i, so equal sizes carry different bytes: the
            // 4096-byte sends at i = 1 and i = 3 use 34 and 96. At i = 11 the value 344 wraps to
            // 88, which does no harm.
            sent.push_back(bytes(sizes[i], static_cast<std::uint8_t>(i * 31 + 3)));
            // Holds blocks for i = 0, 3, 6 and 9, with sizes 64, 4096, 300 and 4096. The blocks in
            // between are let go, which makes their buffers available for reuse.
            delegate->keepNext = i % 3 == 0;
            sendAll(c.peer(), sent.back());
            // Byte totals are compared instead of block counts because a large send, such as the
            // one of 65536 bytes, may arrive in several blocks.
            ASSERT_TRUE(runUntil([&] {
                std::size_t got = 0;
                for (const auto& copy : delegate->copies) got += copy.size();
                std::size_t want = 0;
                for (const auto& s : sent) want += s.size();
                return got == want;
            }));
        }
        c.channel->close();
    }
    platform::Data all, received;
    for (const auto& s : sent) all.insert(all.end(), s.begin(), s.end());
    for (const auto& copy : delegate->copies) received.insert(received.end(), copy.begin(), copy.end());
    // Joining all pieces before comparing makes the check independent of where the blocks were
    // split, while lost, repeated or reordered bytes still show.
    EXPECT_EQ(received, all);
    // Four sends were marked to be held and each gives at least one block. A send split into
    // several blocks adds more, hence the lower bound.
    ASSERT_GE(delegate->kept.size(), 4u);
    for (const auto& [block, onArrival] : delegate->kept) EXPECT_EQ(*block, onArrival);
    delegate->kept.clear();  // released after the channel is gone
}

TEST(ADMDuplexDataChannelBase, TransferStartedInsideAFinishCallRuns) {
    SocketPairChannel c;
    auto delegate = std::make_shared<RecordingDelegate>();
    int finishes = 0;
    // The first finish call starts another read from inside the callback, and the second does
    // nothing, which ends the chain. The channel must already count the first read as over when it
    // makes the call, or the new one would be refused.
    delegate->onFinishRead = [&](const std::shared_ptr<ADMDuplexDataChannel>& channel) {
        if (++finishes == 1) {
            EXPECT_TRUE(channel->scheduleReadDataOfLength(3, 10.0));
        }
    };
    c.channel->setDelegate(delegate);
    ASSERT_TRUE(c.channel->open());
    // All five bytes are sent at the start. The first read takes two and the one started in the
    // callback takes the other three, so nothing may be lost between them.
    sendAll(c.peer(), bytes(5));
    ASSERT_TRUE(c.channel->scheduleReadDataOfLength(2, 10.0));
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishRead") == 2; }));
    std::lock_guard guard(delegate->lock);
    platform::Data joined;
    for (const auto& b : delegate->blocks) joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_EQ(joined, bytes(5));
}

TEST(ADMDuplexDataChannelBase, ScheduledWriteReportsProgressAndFinishes) {
    SocketPairChannel c;
    auto delegate = std::make_shared<RecordingDelegate>();
    c.channel->setDelegate(delegate);
    ASSERT_TRUE(c.channel->open());
    const auto payload = std::make_shared<const platform::Data>(bytes(4000));
    ASSERT_TRUE(c.channel->scheduleWriteData(payload, 10.0));
    // The peer is drained before the run loop is turned, so the bytes have to move without it.
    // Only the progress and finish calls wait for the run loop below.
    EXPECT_EQ(receive(c.peer(), payload->size()), *payload);
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishWrite") == 1; }));
    std::lock_guard guard(delegate->lock);
    EXPECT_EQ(delegate->written, payload->size());
}

TEST(ADMDuplexDataChannelBase, OnlyRealOpeningsAndClosingsPostNotices) {
    // The notification center is shared by the whole process. A channel type used by this test
    // alone lets the observers ignore notices from other channels.
    SocketPairChannel c(platform::Dictionary{{"TestChannelType", "DMChannelTypeNotices"}});
    std::atomic<int> opens = 0, closes = 0;
    // The returned closure holds a reference to the counter, so opens and closes must live at
    // least as long as the observers made from them.
    auto counter = [](std::atomic<int>& n) {
        return [&n](const platform::Notification& note) {
            const auto* type = note.userInfo.find(kDMChannelTypeKey);
            if (type && type->stringOr() == "DMChannelTypeNotices") ++n;
        };
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    auto openObserver = center.addObserver(kDMConnectionDidOpenNotification, nullptr, counter(opens));
    auto closeObserver = center.addObserver(kDMConnectionDidCloseNotification, nullptr, counter(closes));
    ASSERT_TRUE(c.channel->open());
    // Opening an open channel succeeds but changes nothing, so the count stays at 1. The second
    // close below follows the same rule.
    ASSERT_TRUE(c.channel->open());
    EXPECT_EQ(opens.load(), 1);
    c.channel->close();
    c.channel->close();
    EXPECT_EQ(closes.load(), 1);
}

TEST(ADMDuplexDataChannelBase, SynchronousCallsRefuseBadArguments) {
    SocketPairChannel c;
    ASSERT_TRUE(c.channel->open());
    platform::Data data;
    platform::Dictionary error;
    EXPECT_FALSE(c.channel->readDataUpToLength(nullptr, 4, 1.0, &error));
    EXPECT_EQ(code(error), kDMDataChannelInvalidArgument);
    EXPECT_FALSE(c.channel->readDataOfLength(&data, 0, 1.0, &error));
    EXPECT_EQ(code(error), kDMDataChannelInvalidArgument);
    // This variant returns a byte count, so a refusal shows as 0 and the reason is in the error
    // record.
    EXPECT_EQ(c.channel->readDataToBuffer(nullptr, 4, 1.0, &error), 0u);
    EXPECT_FALSE(c.channel->readDataUpToLength(&data, 4, -0.1, &error));
    EXPECT_EQ(code(error), kDMDataChannelInvalidArgument);
    const platform::Data empty;
    // A write of zero bytes is refused as a bad argument and not treated as a success with nothing
    // to do.
    EXPECT_FALSE(c.channel->writeData(&empty, 1.0, &error));
    EXPECT_EQ(code(error), kDMDataChannelInvalidArgument);
    EXPECT_EQ(state(error), kDMDataChannelStateWrite);
    // A time-out of exactly zero is refused like a negative one, and leaving out the error pointer
    // must be accepted.
    EXPECT_FALSE(c.channel->readDataUpToLength(&data, 4, 0.0));  // no error record asked for
}

TEST(ADMDuplexDataChannelBase, RecordWithoutDeviceCannotOpen) {
    // This provider answers every protocol name with no class, so a service record can be built on
    // it but no device can be made from it.
    class NoDevice : public ADMIOProvider {
    public:
        platform::ClassRef implementorClassForProtocolWithName(std::string_view) override { return nullptr; }
    };
    auto record = ADMServiceInfo::serviceInfoWithSpec(platform::Dictionary{{"URI", "socketpair://none/"}},
                                                      std::make_shared<NoDevice>());
    ASSERT_TRUE(record);
    auto channel = ADMDuplexDataChannelBase::createWithServiceInfo<DMSocketPairChannel>(record, "Print");
    ASSERT_TRUE(channel);
    // The missing device shows only here: creating the record and the channel works, opening
    // fails, and no provider is left behind.
    EXPECT_FALSE(channel->open());
    EXPECT_FALSE(channel->provider());
    // Creation itself refuses an empty name and a null record, so the caller gets a null pointer
    // and no channel that could fail later.
    EXPECT_FALSE(ADMDuplexDataChannelBase::createWithServiceInfo<DMSocketPairChannel>(record, ""));
    EXPECT_FALSE(ADMDuplexDataChannelBase::createWithServiceInfo<DMSocketPairChannel>(nullptr, "Print"));
}

TEST(ADMDuplexDataChannelBase, CancelQuestionsGoToTheDelegateOnTheIOThread) {
    class Canceling : public RecordingDelegate {
    public:
        // Runs on the I/O thread while the test thread sets cancel and reads askedOn. Both are
        // atomic for that reason.
        bool shouldCancelRead(const std::shared_ptr<ADMDuplexDataChannel>&) override {
            askedOn = std::this_thread::get_id();
            return cancel.load();
        }
        std::atomic<bool> cancel{false};
        std::atomic<std::thread::id> askedOn{};
    };
    SocketPairChannel c;
    auto delegate = std::make_shared<Canceling>();
    c.channel->setDelegate(delegate);
    ASSERT_TRUE(c.channel->open());
    ASSERT_TRUE(c.channel->scheduleReadDataWithTimeout(30.0));
    sendAll(c.peer(), bytes(3));
    ASSERT_TRUE(runUntil([&] { return delegate->count("block") == 1; }));
    delegate->cancel = true;
    sendAll(c.peer(), bytes(3));  // wakes the I/O thread, which asks again
    ASSERT_TRUE(runUntil([&] { return delegate->count("fail") == 1; }));
    EXPECT_NE(delegate->askedOn.load(), std::this_thread::get_id());
    // A cancelled read ends with the failure call alone. A finish call as well would report the
    // same transfer twice.
    EXPECT_EQ(delegate->count("finishRead"), 0u);
    EXPECT_TRUE(c.channel->isOpened());  // a cancelled transfer leaves the connection open
}

// A delegate that closes the channel from its cancel question, on the I/O thread: the close
// cannot wait for its own thread, so it returns at once; the worker's body ends by itself,
// and a reopened channel starts (and reaps for) a new one.
TEST(ADMDuplexDataChannelBase, CloseFromTheIOThreadItselfReturnsAndTheChannelReopens) {
    class ClosingDelegate : public RecordingDelegate {
    public:
        bool shouldCancelRead(const std::shared_ptr<ADMDuplexDataChannel>& channel) override {
            // exchange lets the close happen once. A plain flag test would close the channel again
            // at the next question, including after it has been reopened.
            if (closeNow.exchange(false)) {
                closedOn = std::this_thread::get_id();
                channel->close();
                closeReturned = true;
            }
            // The answer is no, so the read has to end because of the close and not because of a
            // cancel. The not-open code checked below tells the two apart.
            return false;
        }
        std::atomic<bool> closeNow{true};
        std::atomic<bool> closeReturned{false};
        std::atomic<std::thread::id> closedOn{};
    };
    // The tracker counts channels by type, and this type is used by this test alone, so the counts
    // of 1 and 0 are not mixed with other channels.
    auto tracker = ADMChannelsTrackerImp::channelsTrackerWithChannelType("DMChannelTypeSelfClose");
    SocketPairChannel c(platform::Dictionary{{"TestChannelType", "DMChannelTypeSelfClose"}});
    auto delegate = std::make_shared<ClosingDelegate>();
    c.channel->setDelegate(delegate);
    ASSERT_TRUE(c.channel->open());
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 1u);
    ASSERT_TRUE(c.channel->scheduleReadDataWithTimeout(30.0));
    // Both conditions are needed: close() has returned on the I/O thread, and the failure call has
    // come through the run loop.
    ASSERT_TRUE(runUntil([&] { return delegate->closeReturned.load() && delegate->count("fail") == 1; }));
    EXPECT_NE(delegate->closedOn.load(), std::this_thread::get_id());
    EXPECT_FALSE(c.channel->isOpened());
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 0u);  // the close was posted
    {
        std::lock_guard guard(delegate->lock);
        EXPECT_EQ(code(delegate->errors[0]), kDMDataChannelNotOpen);
    }
    // The body ends by itself once it is back in its loop.
    const auto provider = c.channel->provider();
    // The close could not wait for the worker, so the test does. Only then does the reopening
    // below have to start a new thread.
    ASSERT_TRUE(runUntil([&] { return !provider->thread(); }));

    ASSERT_TRUE(c.channel->open());
    ASSERT_TRUE(c.channel->scheduleReadDataOfLength(5, 30.0));
    sendAll(c.peer(), bytes(5));
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishRead") == 1; }));
    c.channel->close();
    EXPECT_FALSE(provider->thread());  // this close, from another thread, stopped the worker
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 0u);
}
