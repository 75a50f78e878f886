// labels: concurrency
// The USB print channel against a scripted device: chunks, stalls, time-outs, unplugs and
// the "DMChannelTypeUSB" tracker.
#include <gtest/gtest.h>

#include <thread>

#include "../../common/tests/ChannelTestHelpers.h"
#include "core/channels/ADMDuplexDataChannel.h"
#include "platform/foundation/RunLoop.h"

#include "core/channels/ADMChannelsTrackerImp.h"
#include "core/plugins/usb/DMUSBChannel.h"
#include "core/plugins/usb/DMUSBDevice.h"
#include "core/plugins/usb/FakeUSBBackend.h"
#include "core/plugins/usb/USBDeviceID.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/DMServiceConstants.h"

using platform::Data;
using platform::Dictionary;

namespace {

// Gives each test a new fake backend with one plugged-in printer, and a service record that leads
// to it.
class USBChannel : public ::testing::Test {
protected:
    void SetUp() override {
        FakeUSBDevice d;
        d.info.bus = 2;
        d.info.portPath = {5};
        d.info.vendorID = 0x1234;
        d.info.productID = 0x0090;
        // Interface 0, alternate 0, with bulk IN at 0x81, bulk OUT at 0x02 and 512-byte packets.
        d.info.interfaces = {{0, 0, 0, kUSBPrinterClass, 0x81, 0x02, 512}};
        // Taken before d is moved into the backend. Bus 2, port 5 packs to 0x02500000, the key the
        // later look-ups use.
        location = USBLocationID(d.info);
        backend->plug(std::move(d));
        // From here on, code that calls USBBackend::shared() gets the fake rather than libusb.
        USBBackend::setSharedForTesting(backend);
        record = ADMServiceInfo::serviceInfoWithSpec(
            Dictionary{{std::string(kURIProp), "usb://Orvane/QX90?serial=ABC123"}});
        ASSERT_TRUE(record);
        dynamic_cast<ADMServiceInfoImp&>(*record).setConnectionParams(
            Dictionary{{std::string(kUSBLocationIDParam), static_cast<long long>(location)},
                       {std::string(kInterfaceNumberParam), 0}});
        // The device gets the same backend directly and finds the printer by location alone, as no
        // vendor or product ID is passed.
        auto device = std::make_shared<DMUSBDevice>(backend);
        ASSERT_TRUE(device->initFromInfo(
            Dictionary{{std::string(kParamsProp), Dictionary{{std::string(kUSBLocationIDParam),
                                                              static_cast<long long>(location)}}}},
            nullptr));
        dynamic_cast<ADMServiceInfoImp&>(*record).setDevice(device);
    }
    // Drops the fake from the shared slot, so it does not carry over into the next test.
    void TearDown() override { USBBackend::setSharedForTesting(nullptr); }

    // Null means that either the creation or the opening failed, so one ASSERT_TRUE at the caller
    // covers both.
    std::shared_ptr<DMUSBDataChannel> openChannel() {
        auto channel = ADMDuplexDataChannelBase::createWithServiceInfo<DMUSBDataChannel>(record, "Print");
        if (channel && !channel->open()) return nullptr;
        return channel;
    }
    // Hands f the fake printer, either to set its next answers or to check what it has received.
    template <class F> void script(F&& f) { backend->withDevice(location, f); }

    std::shared_ptr<FakeUSBBackend> backend = std::make_shared<FakeUSBBackend>();
    std::uint32_t location = 0;
    std::shared_ptr<ADMServiceInfo> record;
};

TEST_F(USBChannel, WritesAndReadsInBulkChunks) {
    auto channel = openChannel();
    ASSERT_TRUE(channel);
    // 204800 bytes, many times the 512-byte packet size, so the job cannot pass as a single
    // packet.
    const Data job(200 * 1024, 0x5A);
    Dictionary error;
    ASSERT_TRUE(channel->writeData(&job, 5.0, &error));
    script([&](FakeUSBDevice& d) {
        EXPECT_EQ(d.written, job);
        // Zero-length packets between chunks are no data.
        d.bulkIn = {{{}}, {{'O', 'K'}}, {{}}, {{'!'}}};
    });
    Data got;
    // The three bytes come from two packets with empty ones around them; the read has to go on
    // past the empty packets until it has all three.
    ASSERT_TRUE(channel->readDataOfLength(&got, 3, 5.0, &error)) << codeOf(error);
    EXPECT_EQ(got, (Data{'O', 'K', '!'}));
    got.clear();
    // The script is used up, so even one byte more must end in a time-out after 0.2 seconds.
    EXPECT_FALSE(channel->readDataOfLength(&got, 1, 0.2, &error));  // nothing more: time-out
    EXPECT_EQ(codeOf(error), kDMDataChannelTimedOut);
    channel->close();
}

TEST_F(USBChannel, StalledOrTimedOutWrites) {
    auto channel = openChannel();
    ASSERT_TRUE(channel);
    const Data job(1000, 1);
    Dictionary error;
    // The device takes 300 of the 1000 bytes and then times out. The error must carry that count,
    // so the caller knows how much of the job has gone.
    script([](FakeUSBDevice& d) { d.bulkOut = {{{}, USBStatus::timeout, 300}}; });
    EXPECT_FALSE(channel->writeData(&job, 5.0, &error));
    EXPECT_EQ(codeOf(error), kDMDataChannelTimedOut);
    EXPECT_EQ(movedOf(error), 300);

    // A stall fails the write but must not close the channel: the next write has to succeed on the
    // same opening.
    script([](FakeUSBDevice& d) { d.bulkOut = {{{}, USBStatus::stall, 0}}; });
    EXPECT_FALSE(channel->writeData(&job, 5.0, &error));
    EXPECT_EQ(codeOf(error), kDMDataChannelPlugInStatus);
    EXPECT_TRUE(channel->isOpened());
    EXPECT_TRUE(channel->writeData(&job, 5.0, &error));  // the halt was cleared
    channel->close();
}

TEST_F(USBChannel, UnplugMidReadAndTheTracker) {
    auto tracker = ADMChannelsTrackerImp::channelsTrackerWithChannelType(kDMChannelTypeUSB);
    ASSERT_TRUE(tracker);
    // The count is kept per channel type and not per test, so the checks compare with this
    // starting value rather than with zero.
    const auto before = ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeUSB);
    auto channel = openChannel();
    ASSERT_TRUE(channel);
    EXPECT_EQ(ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeUSB), before + 1);
    // The read may wait 20 seconds. Expecting the not-open code rather than the time-out code
    // shows that the unplug ended it.
    std::thread reader([&] {
        Data got;
        Dictionary error;
        EXPECT_FALSE(channel->readDataOfLength(&got, 10, 20.0, &error));
        EXPECT_EQ(codeOf(error), kDMDataChannelNotOpen);
    });
    // Keeps the OUT direction busy with up to 50 jobs of 64 KiB. How many get through depends on
    // when the unplug lands, so the results are not checked.
    std::thread writer([&] {
        const Data job(64 * 1024, 2);
        Dictionary error;
        for (int i = 0; i < 50 && channel->writeData(&job, 20.0, &error); ++i) {
        }
    });
    // Nothing orders the unplug against the two threads. It may come before or during their calls,
    // and the reader's expected result is the same in both cases.
    backend->unplug(location);
    // Both threads use the channel and variables of this test, so they are joined before the
    // close.
    reader.join();
    writer.join();
    EXPECT_TRUE(channel->isOpened());  // until close runs
    channel->close();
    // The channel counts as open until close(), not until the device goes.
    EXPECT_EQ(ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeUSB), before);

    // Blocking acts on open(): the channel can still be created, but must refuse to open.
    tracker->setShouldBlockChannelsOpening(true);
    auto blocked = ADMDuplexDataChannelBase::createWithServiceInfo<DMUSBDataChannel>(record, "Print");
    ASSERT_TRUE(blocked);
    EXPECT_FALSE(blocked->open());
    // Lifted again so that the block does not outlast this check.
    tracker->setShouldBlockChannelsOpening(false);
}

// Scheduled transfers: both directions at once on the provider's own threads, reported to
// the delegate on the run loop.
class Delegate : public ADMDuplexDataChannelDelegate {
public:
    // Blocks are appended in the order of arrival. The fields need no lock, because the callbacks
    // come on the run loop that the test itself drives.
    Data read;
    std::uint64_t written = 0;
    bool writeDone = false, failed = false;
    void dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const std::shared_ptr<const Data>& block) override {
        read.insert(read.end(), block->begin(), block->end());
    }
    void dataChannelDidWriteDataBlockOfLength(const std::shared_ptr<ADMDuplexDataChannel>&, std::uint64_t n) override {
        written += n;
    }
    void dataChannelDidFinishWriteData(const std::shared_ptr<ADMDuplexDataChannel>&) override { writeDone = true; }
    void dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&, const Dictionary&) override {
        failed = true;
    }
};

TEST_F(USBChannel, ScheduledReadAndWriteRunTogether) {
    auto channel = ADMDuplexDataChannelBase::createWithServiceInfo<DMUSBDataChannel>(record, "Print");
    ASSERT_TRUE(channel);
    auto delegate = std::make_shared<Delegate>();
    channel->setDelegate(delegate);
    auto loop = platform::RunLoop::current();
    // The channel is tied to this thread's run loop before it opens, so the callbacks arrive while
    // the test runs the loop below.
    channel->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    ASSERT_TRUE(channel->open());
    const Data job(300 * 1024, 0x33);
    // The read is scheduled while the device has nothing to send. The write has to proceed beside
    // it, and the answer is scripted only afterwards.
    ASSERT_TRUE(channel->scheduleReadDataWithTimeout(30));
    ASSERT_TRUE(channel->scheduleWriteData(std::make_shared<const Data>(job), 30));
    script([](FakeUSBDevice& d) { d.bulkIn = {{{}}, {{'r', 'e', 'a', 'd', 'y'}}}; });
    const auto deadline = platform::Clock::now() + std::chrono::seconds(30);
    // Ends when the write is done and all five bytes of "ready" are in, on a failure, or after 30
    // seconds, so a lost callback fails the checks instead of hanging the test.
    while ((!delegate->writeDone || delegate->read.size() < 5) && !delegate->failed && platform::Clock::now() < deadline)
        loop->runMode(platform::kDefaultRunLoopMode, 0.01, true);
    EXPECT_FALSE(delegate->failed);
    EXPECT_TRUE(delegate->writeDone);
    EXPECT_EQ(delegate->written, job.size());
    EXPECT_EQ(delegate->read, (Data{'r', 'e', 'a', 'd', 'y'}));
    channel->close();
    script([&](FakeUSBDevice& d) { EXPECT_EQ(d.written, job); });
}

TEST_F(USBChannel, CloseEndsAReadUnderWay) {
    auto channel = openChannel();
    ASSERT_TRUE(channel);
    std::thread reader([&] {
        Data got;
        Dictionary error;
        EXPECT_FALSE(channel->readDataOfLength(&got, 10, 60, &error));  // nothing will come
    });
    // The read is handed to the I/O thread; a close from here cancels the transfer under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    channel->close();
    // The join returns soon only if the close ended the read, which could otherwise wait for 60
    // seconds.
    reader.join();
    EXPECT_FALSE(channel->isOpened());
    ASSERT_TRUE(channel->open());  // a new opening has I/O threads of its own
    const Data job(10, 9);
    // A cancel must not stick to the channel: the reopened one has to move data again.
    EXPECT_TRUE(channel->writeData(&job, 5.0));
    channel->close();
}

TEST_F(USBChannel, OneMebibyteArrivesWhole) {
    auto channel = openChannel();
    ASSERT_TRUE(channel);
    Data job(1 << 20);
    // i * 131 alone repeats every 256 bytes, so swapped packets would look alike. Adding i >> 9
    // shifts the pattern by one per 512 bytes: byte 0 is 0 and byte 512 is 1.
    for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    Dictionary error;
    EXPECT_TRUE(channel->writeData(&job, 30, &error)) << codeOf(error);
    channel->close();
    // Compared inside EXPECT_TRUE, so a mismatch prints the size received rather than a mebibyte
    // of bytes.
    script([&](FakeUSBDevice& d) { EXPECT_TRUE(d.written == job) << d.written.size(); });
}

}  // namespace
