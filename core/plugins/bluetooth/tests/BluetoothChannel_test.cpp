// labels: concurrency
// The RFCOMM "Print" channel with a connector that hands out one end of a socket pair: the
// SDP channel or the model's, whole jobs, reads as the stream says, stalls, closes.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../../common/tests/ChannelTestHelpers.h"
#include "FakeBluetoothBackend.h"
#include "core/channels/ADMChannelsTrackerImp.h"
#include "core/plugins/bluetooth/BlueZObjects.h"
#include "core/plugins/bluetooth/DMBluetoothChannel.h"
#include "core/plugins/bluetooth/DMBluetoothDevice.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"

using platform::Data;
using platform::Dictionary;

namespace {

const std::string kAddress = "AA:BB:CC:DD:EE:FF";

// Installs a backend shared by the whole process and removes it afterwards, so the connector that
// DMBluetoothChannel asks for is the one each test can inspect.
class BluetoothChannel : public ::testing::Test {
protected:
    void SetUp() override { BluetoothBackend::setSharedForTesting(backend); }
    void TearDown() override { BluetoothBackend::setSharedForTesting(nullptr); }

    // Makes a channel without opening it. The result is null if the URI gives no record or the
    // channel refuses the record or the name.
    std::shared_ptr<DMBluetoothChannel> channel(const std::string& uri = "bluetooth://" + kAddress,
                                                std::string_view name = kDMPrintChannelName) {
        auto record = ADMServiceInfo::serviceInfoWithURI(uri);
        if (!record) return nullptr;
        // Channels open on records with a device, as the channel factory makes them.
        auto device = std::make_shared<DMBluetoothDevice>(backend);
        // A failed device setup isn't reported here; the record then simply has no device, and the
        // channel makes its own check of the address.
        if (device->initFromInfo(Dictionary{{std::string(kParamsProp), *record->connectionParams()}}, nullptr))
            dynamic_cast<ADMServiceInfoImp&>(*record).setDevice(device);
        return ADMDuplexDataChannelBase::createWithServiceInfo<DMBluetoothChannel>(record, name);
    }
    // Null stands for a refused channel as well as a failed open, so one ASSERT_TRUE in a test
    // covers both.
    std::shared_ptr<DMBluetoothChannel> openChannel() {
        auto c = channel();
        if (c && !c->open()) return nullptr;
        return c;
    }

    std::shared_ptr<FakeBluetoothBackend> backend = std::make_shared<FakeBluetoothBackend>();
};

// Checks which number reaches connect: 3 when SDP names it, and the entry's default of 1 both when
// the record has no RFCOMM channel and when there is no record at all.
TEST_F(BluetoothChannel, ConnectsToTheChannelSDPNamesElseTheDefault) {
    struct Case {
        const char* what;
        std::optional<BluetoothServiceRecord> sdp;
        int channel;
    } cases[] = {
        {"SDP answers channel 3", BluetoothServiceRecord{3, std::nullopt}, 3},
        {"SDP record without RFCOMM", BluetoothServiceRecord{}, 1},
        {"no SDP answer", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new backend for each case keeps the list of connects at one entry and drops the record
        // set by the case before.
        backend = std::make_shared<FakeBluetoothBackend>();
        BluetoothBackend::setSharedForTesting(backend);
        if (c.sdp) backend->setRecord(kAddress, *c.sdp);
        auto ch = openChannel();
        ASSERT_TRUE(ch);
        ASSERT_EQ(backend->connects().size(), 1u);
        EXPECT_EQ(backend->connects()[0].address, kAddress);
        EXPECT_EQ(backend->connects()[0].channel, c.channel);
        for (const auto profile : backend->profilesAsked()) EXPECT_EQ(profile, kBluetoothSerialPortProfile);
        ch->close();
    }
}

// Covers two stages of refusal. A bad address, one with five bytes instead of six, and a channel
// name other than the print one fail at creation; a connect error shows up only at open.
TEST_F(BluetoothChannel, RefusesRecordsAndNamesItCannotServe) {
    EXPECT_FALSE(channel("bluetooth://not-an-address"));
    EXPECT_FALSE(channel("bluetooth://AA:BB:CC:DD:EE"));
    EXPECT_FALSE(channel("bluetooth://" + kAddress, "Scan"));
    // The address is fine here, so the channel is created and just the open fails.
    backend->setConnectError(EHOSTDOWN);
    auto ch = channel();
    ASSERT_TRUE(ch);
    Dictionary error;
    EXPECT_FALSE(ch->open());
}

// Sends a job larger than one write is likely to take and checks every byte, and also that the
// count of open channels rises by one and falls back on close.
TEST_F(BluetoothChannel, OneMebibyteArrivesWholeAndTheTypeIsBluetooth) {
    const auto before = ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeBluetooth);
    auto ch = openChannel();
    ASSERT_TRUE(ch);
    EXPECT_EQ(ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeBluetooth), before + 1);
    const int peer = backend->peer();
    ASSERT_GE(peer, 0);
    std::string captured;
    // Has to read while the job is written; a socket pair buffers far less than 1 MiB by default,
    // so the write would otherwise stall until its timeout.
    std::thread printer([&] { captured = drain(peer); });
    std::string job(1 << 20, '\0');
    // The shift makes neighbouring 512-byte blocks differ, so lost or repeated data shows: byte 0
    // is 0, but byte 512 is 512 * 131 + 1, which is 1 modulo 256.
    for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<char>(i * 131 + (i >> 9));
    const Data data(job.begin(), job.end());
    Dictionary error;
    EXPECT_TRUE(ch->writeData(&data, 30, &error)) << codeOf(error);
    ch->close();
    // The captured text belongs to the printer thread until this join, so the comparison has to
    // wait for it.
    printer.join();
    EXPECT_TRUE(captured == job) << captured.size();
    EXPECT_EQ(ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeBluetooth), before);
}

// An exact read succeeds only with the full length and otherwise reports how much it got; an up-to
// read is content with less. In the first case 4 of 10 bytes arrive, so the read fails after its
// second with a count of 4.
TEST_F(BluetoothChannel, ReadsEndAsTheStreamSays) {
    struct Case {
        const char* what;
        std::string peerSends;
        bool peerCloses;
        bool exact;
        std::uint64_t length;
        bool ok;
        std::size_t got;
    } cases[] = {
        {"partial read then time-out", "abcd", false, true, 10, false, 4},
        {"4 + 6 bytes finish an exact read", "abcd" "efghij", false, true, 10, true, 10},
        {"peer close before the length", "ab", true, true, 10, false, 2},
        {"up-to read takes what came", "abc", false, false, 100, true, 3},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        auto ch = openChannel();
        ASSERT_TRUE(ch);
        // The backend is kept through the loop and each open adds a peer, so case i talks to peer
        // i.
        const int peer = backend->peer(i);
        ASSERT_GE(peer, 0);
        sendAll(peer, c.peerSends.substr(0, 4));
        // The ten-byte text goes out as 4 and 6 bytes, which makes the exact read put two sends
        // together.
        if (c.peerSends.size() > 4) sendAll(peer, c.peerSends.substr(4));
        // Ends the stream towards the channel but leaves the descriptor open, so the read meets an
        // end of data after 2 of 10 bytes.
        if (c.peerCloses) ::shutdown(peer, SHUT_WR);
        Data data;
        Dictionary error;
        bool ok = c.exact ? ch->readDataOfLength(&data, c.length, 1.0, &error)
                          : ch->readDataUpToLength(&data, c.length, 5.0, &error);
        // An up-to read may return with just part of "abc", which is correct for a stream. One
        // more read collects the rest so that the count can be compared.
        if (!c.exact && ok && data.size() < c.peerSends.size()) {
            Data more;
            ok = ch->readDataUpToLength(&more, c.length, 5.0, &error);
            data.insert(data.end(), more.begin(), more.end());
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(data.size(), c.got);
        if (!c.ok) {
            EXPECT_EQ(movedOf(error), static_cast<long long>(c.got));
        }
        ch->close();
    }
}

// With nobody reading, the socket takes what fits in its buffers and then blocks. 64 MiB is far
// beyond that, so the write must time out with a count above zero and below the full size.
TEST_F(BluetoothChannel, StalledPrinterTimesOutWithAPartialCount) {
    auto ch = openChannel();
    ASSERT_TRUE(ch);
    ASSERT_GE(backend->peer(), 0);  // never reads
    const Data data(64 << 20, 'x');
    Dictionary error;
    EXPECT_FALSE(ch->writeData(&data, 1.0, &error));
    EXPECT_EQ(codeOf(error), kDMDataChannelTimedOut);
    EXPECT_GT(movedOf(error), 0);
    EXPECT_LT(movedOf(error), static_cast<long long>(data.size()));
    ch->close();
}

// Both threads are blocked for a reason that can't go away: the peer sends nothing and reads
// nothing. With limits of 60 seconds, a close that failed to wake them would show as a long wait
// in the joins.
TEST_F(BluetoothChannel, CloseFromAThirdThreadEndsReadAndWrite) {
    auto ch = openChannel();
    ASSERT_TRUE(ch);
    ASSERT_GE(backend->peer(), 0);
    std::atomic<int> finished{0};
    std::thread reader([&] {
        Data data;
        EXPECT_FALSE(ch->readDataOfLength(&data, 10, 60));
        ++finished;
    });
    std::thread writer([&] {
        const Data data(64 << 20, 'y');
        EXPECT_FALSE(ch->writeData(&data, 60));
        ++finished;
    });
    // Gives the reader and the writer time to be inside their calls before the close comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::thread closer([&] { ch->close(); });
    closer.join();
    reader.join();
    writer.join();
    EXPECT_EQ(finished, 2);
}

}  // namespace
