// labels: concurrency
// The proxy channel against the service half hosted in this process on a real socket, with
// socket-pair channels behind it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "ProxyTestSupport.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/DMChannelConstants.h"
#include "core/transport/ADMDataChannelProxy.h"
#include "core/transport/ADMTransportProxy.h"
#include "platform/ipc/SocketConnection.h"
#include "platform/ipc/SocketService.h"
#include "testing/channels/DMSocketPairChannel.h"

using namespace proxytest;
using platform::Data;
using platform::Dictionary;

namespace {

class ProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(privateRuntimeDir().empty());
        platform::Error error;
        auto service = platform::ipc::SocketService::listen(std::string(kDMTransportProxyXPC), &error);
        ASSERT_TRUE(service) << error.localizedDescription();
        listener_ = new ADMTransportProxyListener(service);
    }
    static void TearDownTestSuite() {
        delete listener_;
        listener_ = nullptr;
    }

    // A socket-pair record the service finds in its cache, and a proxy for it.
    std::shared_ptr<ADMDataChannelProxy> proxyFor(std::shared_ptr<ADMServiceInfo>& record) {
        static std::atomic<int> serial{0};
        record = DMSocketPairIOProvider::recordWithSpec(
            Dictionary{{"URI", "socket://10.9.9." + std::to_string(++serial) + ":9100/"},
                       {std::string(kDeviceClassProp), kPrinterDeviceClass}});
        ADMTransportProxy::cacheServiceInfo(record);
        auto proxy = std::make_shared<ADMDataChannelProxy>();
        EXPECT_TRUE(proxy->initWithServiceInfo(record, "Print"));
        proxy->setDelegate(delegate);
        proxy->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
        return proxy;
    }
    bool connectionsDropTo(std::size_t n) {
        return runUntil([&] { return listener_->connectionCount() == n; });
    }

    static ADMTransportProxyListener* listener_;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};
ADMTransportProxyListener* ProxyTest::listener_ = nullptr;

}  // namespace

TEST_F(ProxyTest, UnopenedProxyAnswersNotOpenAndSendsNothing) {
    std::shared_ptr<ADMServiceInfo> record;
    auto proxy = proxyFor(record);
    EXPECT_EQ(proxy->description(), [&] {
        char text[64];
        std::snprintf(text, sizeof text, "<ADMDataChannelProxy: %p>", static_cast<const void*>(proxy.get()));
        return std::string(text);
    }());
    Data data;
    Dictionary error;
    EXPECT_FALSE(proxy->readDataUpToLength(&data, 10, 1.0, &error));
    EXPECT_EQ(code(error), 3);
    EXPECT_EQ(code(error, "State"), 1);
    const Data payload = bytes(4);
    EXPECT_FALSE(proxy->writeData(&payload, 1.0, &error));
    EXPECT_EQ(code(error), 3);
    EXPECT_EQ(code(error, "State"), 2);
    EXPECT_FALSE(proxy->isOpened());
    EXPECT_EQ(listener_->connectionCount(), 0u);
    EXPECT_FALSE(proxy->scheduleReadDataWithTimeout(1.0));
    EXPECT_EQ(delegate->count("fail"), 0u);  // not during the call
    ASSERT_TRUE(runUntil([&] { return delegate->count("fail") == 1; }));
    EXPECT_EQ(code(delegate->failures[0]), 3);
}

TEST_F(ProxyTest, FailedOpenLeavesNoConnection) {
    // A record the service cannot make a channel for.
    auto record = ADMServiceInfo::serviceInfoWithURI("socket://127.0.0.1:1/");
    ASSERT_TRUE(record);
    auto proxy = std::make_shared<ADMDataChannelProxy>();
    ASSERT_TRUE(proxy->initWithServiceInfo(record, "Print"));
    EXPECT_FALSE(proxy->open());
    EXPECT_FALSE(proxy->isConnected());
    EXPECT_EQ(proxy->maxReadPacketSize(), 0u);
    EXPECT_TRUE(connectionsDropTo(0));
}

TEST_F(ProxyTest, SynchronousTransfersMatchTheDirectChannel) {
    std::shared_ptr<ADMServiceInfo> record;
    auto proxy = proxyFor(record);
    ASSERT_TRUE(proxy->open());
    EXPECT_TRUE(proxy->isOpened());
    EXPECT_EQ(proxy->maxReadPacketSize(), 65536u);
    const int peer = DMSocketPairIOProvider::deviceOf(record)->peerFd();

    // A zero time-out reaches the service as a deadline already past.
    Data data;
    Dictionary error;
    EXPECT_FALSE(proxy->readDataUpToLength(&data, 10, 0.0, &error));
    EXPECT_EQ(code(error), 2);

    const Data payload = bytes(3000);
    ASSERT_TRUE(proxy->writeData(&payload, 10.0, &error)) << code(error);
    Data seen(payload.size());
    std::size_t got = 0;
    while (got < seen.size()) {
        const ssize_t n = ::recv(peer, seen.data() + got, seen.size() - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(seen, payload);

    sendAll(peer, payload);
    ASSERT_TRUE(proxy->readDataOfLength(&data, payload.size(), 10.0, &error)) << code(error);
    EXPECT_EQ(data, payload);

    // An exact read failing after 100 bytes: the caller gets them and their count.
    DMSocketPairIOProvider::deviceOf(record)->injectReadStatus(kDMStatusNotConnected, 100);
    sendAll(peer, bytes(150));
    data.clear();
    EXPECT_FALSE(proxy->readDataOfLength(&data, 200, 10.0, &error));
    EXPECT_EQ(data.size(), 100u);
    EXPECT_EQ(code(error, "ProcessedDataLength"), 100);

    proxy->close();
    EXPECT_FALSE(proxy->isConnected());
    EXPECT_FALSE(proxy->isOpened());
    EXPECT_TRUE(connectionsDropTo(0));
    // Opened again on a new connection.
    ASSERT_TRUE(proxy->open());
    proxy->close();
}

// A write too long for one request goes as several under one deadline; a failure in a later
// piece counts the bytes of the pieces before it too.
TEST_F(ProxyTest, WriteInSeveralRequestsCountsFromItsStart) {
    std::shared_ptr<ADMServiceInfo> record;
    auto proxy = proxyFor(record);
    ASSERT_TRUE(proxy->open());
    const int peer = DMSocketPairIOProvider::deviceOf(record)->peerFd();
    // The printer takes the first piece whole, then stops reading.
    std::thread printer([peer] {
        std::vector<std::uint8_t> buffer(1 << 20);
        std::size_t got = 0;
        while (got < kDMTransportProxyMaxTransfer) {
            const ssize_t n = ::recv(peer, buffer.data(), std::min<std::size_t>(buffer.size(), kDMTransportProxyMaxTransfer - got), 0);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
    });
    const Data payload(2 * kDMTransportProxyMaxTransfer, 0x33);
    Dictionary error;
    EXPECT_FALSE(proxy->writeData(&payload, 3.0, &error));
    printer.join();
    EXPECT_EQ(code(error, "State"), 2);
    const long long processed = code(error, "ProcessedDataLength");
    EXPECT_GE(processed, static_cast<long long>(kDMTransportProxyMaxTransfer));
    EXPECT_LT(processed, static_cast<long long>(payload.size()));
    proxy->close();
}

TEST_F(ProxyTest, ScheduledTransfersReachTheDelegateInOrder) {
    std::shared_ptr<ADMServiceInfo> record;
    auto proxy = proxyFor(record);
    ASSERT_TRUE(proxy->open());
    const int peer = DMSocketPairIOProvider::deviceOf(record)->peerFd();

    // An empty scheduled write is refused on the next pass, not during the call.
    EXPECT_FALSE(proxy->scheduleWriteData(std::make_shared<const Data>(), 1.0));
    EXPECT_EQ(delegate->count("fail"), 0u);
    ASSERT_TRUE(runUntil([&] { return delegate->count("fail") == 1; }));
    EXPECT_EQ(code(delegate->failures[0]), 2);
    EXPECT_EQ(code(delegate->failures[0], "State"), 2);

    const Data payload = bytes(5000);
    ASSERT_TRUE(proxy->scheduleReadDataOfLength(payload.size(), 10.0));
    sendAll(peer, payload);
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishRead") == 1; }));
    {
        std::lock_guard guard(delegate->lock);
        EXPECT_EQ(delegate->received, payload);
        EXPECT_EQ(delegate->events.back(), "finishRead");
    }
    ASSERT_TRUE(proxy->scheduleWriteData(std::make_shared<const Data>(payload), 10.0));
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishWrite") == 1; }));
    EXPECT_EQ(delegate->written, payload.size());
    proxy->close();
}

// The service's callbacks for a scheduled read arrive while synchronous writes wait for their
// replies (the calling thread reads them): they reach the delegate complete, in order, once.
TEST_F(ProxyTest, CallbacksArrivingDuringSynchronousCallsKeepTheirOrder) {
    std::shared_ptr<ADMServiceInfo> record;
    auto proxy = proxyFor(record);
    ASSERT_TRUE(proxy->open());
    const int peer = DMSocketPairIOProvider::deviceOf(record)->peerFd();
    const Data payload = bytes(64 * 1000, 3);
    ASSERT_TRUE(proxy->scheduleReadDataOfLength(payload.size(), 20.0));
    std::atomic<bool> sent{false};
    std::thread printer([&] {
        for (std::size_t at = 0; at < payload.size(); at += 1000)
            sendAll(peer, Data(payload.begin() + static_cast<std::ptrdiff_t>(at),
                               payload.begin() + static_cast<std::ptrdiff_t>(at + 1000)));
        sent = true;
    });
    const Data small = bytes(100, 9);
    std::size_t writes = 0;
    Dictionary error;
    bool ok = true;
    while (ok && writes < 1000 && (writes < 50 || !sent.load())) {
        ok = proxy->writeData(&small, 20.0, &error);
        ++writes;
    }
    printer.join();
    EXPECT_TRUE(ok) << code(error);
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishRead") == 1; }));
    runUntil([] { return false; }, 0.1);
    std::lock_guard guard(delegate->lock);
    EXPECT_EQ(delegate->received, payload);
    EXPECT_EQ(delegate->events.back(), "finishRead");
    EXPECT_TRUE(delegate->failures.empty());
    // What the writes sent reached the printer whole.
    std::vector<std::uint8_t> got(writes * small.size());
    std::size_t have = 0;
    while (have < got.size()) {
        const ssize_t n = ::recv(peer, got.data() + have, got.size() - have, MSG_DONTWAIT);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(have, got.size());
    proxy->close();
}

// The service going away mid-call: the waiting read, then the scheduled read in flight,
// each fail once with the link-failure record; later calls answer 3 without contact.
TEST_F(ProxyTest, ServiceEndingFailsTheWaitingReadAndTheScheduledOneOnce) {
    std::shared_ptr<ADMServiceInfo> record;
    auto proxy = proxyFor(record);
    std::shared_ptr<ADMServiceInfo> otherRecord;
    auto scheduled = proxyFor(otherRecord);
    ASSERT_TRUE(proxy->open());
    ASSERT_TRUE(scheduled->open());
    ASSERT_TRUE(scheduled->scheduleReadDataWithTimeout(30.0));

    Dictionary error;
    Data data;
    std::thread reader([&] { EXPECT_FALSE(proxy->readDataOfLength(&data, 10, 5.0, &error)); });
    ASSERT_TRUE(DMSocketPairIOProvider::deviceOf(record)->waitForReadInProgress(10.0));
    delete listener_;  // ends every connection
    listener_ = nullptr;
    reader.join();
    EXPECT_EQ(code(error), 3);
    EXPECT_EQ(code(error, "State"), 1);
    const platform::Value* underlying = error.find(kDMUnderlyingErrorKey);
    ASSERT_TRUE(underlying && underlying->dictionary());
    EXPECT_EQ((*underlying)["Domain"].stringOr(), kDMTransportProxyErrorDomain);
    EXPECT_EQ((*underlying)["NSLocalizedDescription"].stringOr(), "NSXPCConnection interrupted");

    EXPECT_TRUE(runUntil([&] { return delegate->count("fail") >= 1; }));
    runUntil([] { return false; }, 0.2);
    ASSERT_EQ(delegate->count("fail"), 1u);
    EXPECT_EQ(code(delegate->failures[0]), 3);
    EXPECT_EQ(code(delegate->failures[0], "State"), 1);

    SetUpTestSuite();  // a new service; the old links stay dropped
    EXPECT_FALSE(proxy->isConnected());
    EXPECT_FALSE(proxy->readDataUpToLength(&data, 10, 1.0, &error));
    EXPECT_EQ(code(error), 3);
    EXPECT_EQ(error.find(kDMUnderlyingErrorKey), nullptr);
    EXPECT_EQ(listener_->connectionCount(), 0u);
}

// The service side without Core's client: strict requests, replies without a channel.
TEST_F(ProxyTest, ServiceRepliesWithoutAChannelAndRefusesMalformedRequests) {
    const std::size_t threadsBefore = threadCount();
    platform::ipc::SocketConnection::Options options;
    options.startService = false;
    auto link = platform::ipc::SocketConnection::connect(std::string(kDMTransportProxyXPC), {}, options);
    ASSERT_TRUE(link);
    const auto far = platform::Clock::now() + std::chrono::seconds(30);
    auto reply = link->sendSync(kDMProxyClose, {platform::Value(Dictionary{})}, far);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(DMDecodeProxyReply(kDMProxyClose, *reply));

    // An archive that holds no dictionary: (NO, 0, 0) and no run-loop thread.
    reply = link->sendSync(kDMProxyCreateAndOpen,
                           {platform::Value(Dictionary{{"ServiceInfoData", Data{1, 2, 3}}, {"ChannelName", "Print"}})}, far);
    ASSERT_TRUE(reply);
    auto decoded = DMDecodeProxyReply(kDMProxyCreateAndOpen, *reply);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->opened);
    EXPECT_EQ(decoded->maxRead + decoded->maxWrite, 0u);
    EXPECT_EQ(threadCount(), threadsBefore + 2);  // the connection's reader and the service's peer thread

    Dictionary read{{"Length", 10}, {"Deadline", DMMonotonicSeconds() + 5}};
    reply = link->sendSync(kDMProxyReadOf, {platform::Value(read)}, far);
    ASSERT_TRUE(reply);
    decoded = DMDecodeProxyReply(kDMProxyReadOf, *reply);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->data);
    EXPECT_FALSE(decoded->error);

    // A second create on a connection that has a channel is refused; the first stays.
    std::shared_ptr<ADMServiceInfo> record;
    (void)proxyFor(record);
    const auto archive = record->dataRepresentation();
    ASSERT_TRUE(archive);
    const Dictionary create{{"ServiceInfoData", *archive}, {"ChannelName", "Print"}};
    reply = link->sendSync(kDMProxyCreateAndOpen, {platform::Value(create)}, far);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(DMDecodeProxyReply(kDMProxyCreateAndOpen, *reply)->opened);
    reply = link->sendSync(kDMProxyCreateAndOpen, {platform::Value(create)}, far);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(DMDecodeProxyReply(kDMProxyCreateAndOpen, *reply)->opened);
    reply = link->sendSync(kDMProxyCheckIsOpened, {platform::Value(Dictionary{})}, far);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(DMDecodeProxyReply(kDMProxyCheckIsOpened, *reply)->opened);

    // A length that is no number closes the connection.
    reply = link->sendSync(kDMProxyReadOf, {platform::Value(Dictionary{{"Length", "ten"}, {"NoLimit", true}})}, far);
    EXPECT_FALSE(reply);
    link->invalidate();
    link.reset();
    EXPECT_TRUE(connectionsDropTo(0));
    EXPECT_TRUE(runUntil([&] { return threadCount() == threadsBefore; }));
}

namespace {

// The files (inodes) behind the mappings of the proxy's shared write buffer in this process:
// the client's and, with the service in this process, the service's.
std::vector<std::string> sharedBufferFiles() {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("memfd:orvane-proxy-write") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string range, mode, offset, device, inode;
        fields >> range >> mode >> offset >> device >> inode;
        files.push_back(inode);
    }
    return files;
}
std::size_t sharedBufferMappings() { return sharedBufferFiles().size(); }

// Reads count bytes from fd on a thread of its own.
class Collector {
public:
    Collector(int fd, std::size_t count) : thread_([this, fd, count] {
        std::vector<std::uint8_t> buffer(1 << 16);
        while (seen.size() < count) {
            const ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), count - seen.size()), 0);
            if (n <= 0) return;
            seen.insert(seen.end(), buffer.begin(), buffer.begin() + n);
        }
    }) {}
    Data take() {
        thread_.join();
        return std::move(seen);
    }
    ~Collector() {
        if (thread_.joinable()) thread_.join();
    }

private:
    Data seen;
    std::thread thread_;
};

}  // namespace

// Large writes go through the shared buffer (passed once per connection), small ones inline;
// the printer gets every byte in order either way, and the service's mapping ends with its
// connection.
TEST_F(ProxyTest, LargeWritesGoThroughTheSharedBufferWithTheirBytesInOrder) {
    std::shared_ptr<ADMServiceInfo> record;
    auto proxy = proxyFor(record);
    ASSERT_TRUE(proxy->open());
    const int peer = DMSocketPairIOProvider::deviceOf(record)->peerFd();
    EXPECT_EQ(sharedBufferMappings(), 0u);
    const std::vector<Data> writes{bytes(kDMSharedWriteMinimum - 1, 3), bytes((1u << 20) + 3, 5), bytes(100, 7),
                                   bytes(kDMSharedWriteMinimum, 9), bytes(2 * kDMSharedWriteBufferSize + 7, 11)};
    Data expected;
    for (const auto& w : writes) expected.insert(expected.end(), w.begin(), w.end());
    Collector printer(peer, expected.size());
    for (const auto& w : writes) {
        Dictionary error;
        ASSERT_TRUE(proxy->writeData(&w, 30.0, &error)) << code(error);
    }
    EXPECT_EQ(printer.take(), expected);
    const auto first = sharedBufferFiles();
    ASSERT_EQ(first.size(), 2u);  // the client's and the service's, once each
    EXPECT_EQ(first[0], first[1]);

    proxy->close();
    EXPECT_TRUE(connectionsDropTo(0));
    EXPECT_TRUE(runUntil([] { return sharedBufferMappings() == 1; }));

    // A new connection gets a buffer of its own: the old one is never filled again.
    ASSERT_TRUE(proxy->open());
    const Data again = bytes(1u << 20, 13);
    Collector printerAgain(DMSocketPairIOProvider::deviceOf(record)->peerFd(), again.size());
    Dictionary error;
    ASSERT_TRUE(proxy->writeData(&again, 30.0, &error)) << code(error);
    EXPECT_EQ(printerAgain.take(), again);
    const auto second = sharedBufferFiles();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], second[1]);
    EXPECT_NE(second[0], first[0]);
    proxy->close();
    proxy.reset();
    EXPECT_TRUE(connectionsDropTo(0));
    EXPECT_TRUE(runUntil([] { return sharedBufferMappings() == 0; }));
}

namespace {

int memoryFile(std::size_t size, bool sealed) {
    const int fd = ::memfd_create("orvane-test-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
                    (sealed && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The service checks every shared write against the buffer it mapped: a range outside it, a
// write from a buffer never passed, a buffer it may not map or a second one, and a buffer
// passed with anything but a shared write close the connection, before the channel is used.
TEST_F(ProxyTest, SharedWritesOutsideTheirBufferCloseTheConnection) {
    constexpr std::size_t kSize = 64u << 10;
    const int sealed = memoryFile(kSize, true);
    const int unsealed = memoryFile(kSize, false);
    ASSERT_GE(sealed, 0);
    ASSERT_GE(unsealed, 0);
    auto* view = static_cast<std::uint8_t*>(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, sealed, 0));
    ASSERT_NE(view, MAP_FAILED);
    for (std::size_t i = 0; i < kSize; ++i) view[i] = static_cast<std::uint8_t>(i * 13 + 1);
    struct Step {
        long long offset, length;
        int descriptor;
        std::string_view member = kDMProxyWrite;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;  // all but the last are answered
        bool lastAnswered;
    } cases[] = {
        {"in range", {{0, 10, sealed}, {2, 3, -1}}, true},
        {"to the last byte", {{0, 1, sealed}, {kSize - 1, 1, -1}}, true},
        {"past the end", {{kSize - 5, 6, sealed}}, false},
        {"past the end after a good write", {{0, 10, sealed}, {kSize, 1, -1}}, false},
        {"an offset far out", {{0, 10, sealed}, {1ll << 62, 1, -1}}, false},
        {"no buffer passed", {{0, 10, -1}}, false},
        {"a buffer not sealed against shrinking", {{0, 10, unsealed}}, false},
        {"a second buffer", {{0, 10, sealed}, {0, 10, sealed}}, false},
        {"a buffer passed with a read", {{-1, 10, sealed, kDMProxyReadUpTo}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<ADMServiceInfo> record;
        (void)proxyFor(record);
        const auto archive = record->dataRepresentation();
        ASSERT_TRUE(archive);
        platform::ipc::SocketConnection::Options options;
        options.startService = false;
        std::atomic<bool> ended{false};
        platform::ipc::SocketConnection::Handlers handlers;
        handlers.interrupted = [&] { ended = true; };
        handlers.invalidated = [&] { ended = true; };
        auto link = platform::ipc::SocketConnection::connect(std::string(kDMTransportProxyXPC), handlers, options);
        ASSERT_TRUE(link);
        const auto far = platform::Clock::now() + std::chrono::seconds(30);
        auto reply = link->sendSync(kDMProxyCreateAndOpen,
                                    {platform::Value(Dictionary{{"ServiceInfoData", *archive}, {"ChannelName", "Print"}})}, far);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(DMDecodeProxyReply(kDMProxyCreateAndOpen, *reply)->opened);
        const int peer = DMSocketPairIOProvider::deviceOf(record)->peerFd();
        Data expected;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            Dictionary arguments{{"Deadline", DMMonotonicSeconds() + 10}};
            if (step.member == kDMProxyWrite) {
                arguments.set("SharedOffset", step.offset);
                arguments.set("SharedLength", step.length);
            } else {
                arguments.set("Length", step.length);
            }
            platform::ipc::SocketAttachment attachment;
            attachment.descriptor = step.descriptor;
            reply = link->sendSync(step.member, {platform::Value(arguments)}, attachment, far);
            const bool answered = i + 1 < c.steps.size() || c.lastAnswered;
            ASSERT_EQ(reply.has_value(), answered);
            if (answered) {
                auto decoded = DMDecodeProxyReply(step.member, *reply);
                ASSERT_TRUE(decoded);
                EXPECT_FALSE(decoded->error);
                expected.insert(expected.end(), view + step.offset, view + step.offset + step.length);
            }
        }
        if (c.lastAnswered) {
            // The bytes of each range reached the printer.
            Collector printer(peer, expected.size());
            EXPECT_EQ(printer.take(), expected);
            EXPECT_FALSE(ended.load());
        } else {
            EXPECT_TRUE(runUntil([&] { return ended.load(); }));
        }
        link->invalidate();
        link.reset();
        EXPECT_TRUE(connectionsDropTo(0));
    }
    ::munmap(view, kSize);
    ::close(sealed);
    ::close(unsealed);
}

// A client killed with -9 while its channel runs a scheduled read: the service closes the
// channel and its threads return to where they were.
TEST_F(ProxyTest, ClientKilledLeavesNoChannelOrThreadsBehind) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs python3";
    std::shared_ptr<ADMServiceInfo> record;
    (void)proxyFor(record);
    const std::size_t threadsBefore = threadCount();
    const std::string folder = privateRuntimeDir();
    {
        std::ofstream archive(folder + "/record.archive", std::ios::binary);
        const auto bytes = record->dataRepresentation();
        ASSERT_TRUE(bytes);
        archive.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    // Opens the channel, schedules a read, asks a question behind it (so the read was handed
    // on), prints its pid, then waits to be killed.
    std::ofstream(folder + "/client.py") <<
        "import os,plistlib,socket,sys,time\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "s.connect(sys.argv[1]+'/orvane/Relaybox.sock')\n"
        "def send(kind,serial,member,args):\n"
        "    b=plistlib.dumps({'Kind':kind,'Serial':serial,'Member':member,'Arguments':[args]},fmt=plistlib.FMT_BINARY)\n"
        "    s.sendall(len(b).to_bytes(4,'big')+b)\n"
        "def recv():\n"
        "    n=int.from_bytes(s.recv(4,socket.MSG_WAITALL),'big')\n"
        "    return plistlib.loads(s.recv(n,socket.MSG_WAITALL))\n"
        "send('request',1,'createAndOpenDataChannelWithServiceInfoData:channelName:completion:',"
        "{'ServiceInfoData':open(sys.argv[1]+'/record.archive','rb').read(),'ChannelName':'Print'})\n"
        "if not recv()['Arguments'][0]['Opened']: sys.exit(2)\n"
        "send('oneway',0,'scheduleReadDataOfLength:untilDate:',{'Length':100,'Deadline':time.monotonic()+60})\n"
        "send('request',2,'checkIsOpenedWithCompletion:',{})\n"
        "if not recv()['Arguments'][0]['Opened']: sys.exit(3)\n"
        "print(os.getpid(),flush=True)\n"
        "time.sleep(60)\n";
    const std::string command = "/usr/bin/python3 \"" + folder + "/client.py\" \"" + folder + "\"";
    FILE* client = ::popen(("exec " + command).c_str(), "r");
    ASSERT_TRUE(client);
    char line[32] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, client));
    const pid_t pid = static_cast<pid_t>(std::atol(line));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(listener_->connectionCount(), 1u);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ::pclose(client);
    EXPECT_TRUE(connectionsDropTo(0));
    EXPECT_TRUE(runUntil([&] { return threadCount() <= threadsBefore; }));
}

TEST(ProxyCache, OneRecordPerURIAndAtMostSixtyFour) {
    auto first = ADMServiceInfo::serviceInfoWithURI("socket://10.0.0.1:9100/");
    ASSERT_TRUE(first);
    const auto archive = first->dataRepresentation();
    ASSERT_TRUE(archive);
    auto a = ADMTransportProxy::cachedServiceInfoWithData(*archive);
    auto b = ADMTransportProxy::cachedServiceInfoWithData(*archive);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(ADMTransportProxy::cachedServiceInfoWithData(Data{0, 1, 2}));
    for (int i = 0; i < 100; ++i) {
        auto other = ADMServiceInfo::serviceInfoWithURI("socket://10.0.1." + std::to_string(i) + ":9100/");
        if (other) (void)ADMTransportProxy::cachedServiceInfoWithData(*other->dataRepresentation());
    }
    EXPECT_EQ(ADMTransportProxy::cacheCount(), kDMTransportProxyCacheLimit);
    EXPECT_NE(ADMTransportProxy::cachedServiceInfoWithData(*archive), a);  // dropped as least recently used
}
