// labels: concurrency
// The proxy channel against the service half hosted in this process on a real socket, with
// socket-pair channels behind it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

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
