// labels: concurrency
// The command arbitrator against real pipes: levels, buffer, progress marks,
// partial and refused writes, keep-alive and flow control with a pausing reader.
#include "raster-filter/process/ARDCommandArbitrator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "outside/driver-core/TLCSNames.h"
#include "raster-filter/process/RDErrorDomains.h"

namespace {

using Mark = std::pair<std::uint64_t, std::uint64_t>;
constexpr std::size_t kMiB = 1u << 20;

// Records what the arbitrator announces. canceledBySoftware is the answer the arbitrator gets when
// it asks about the job, and onReady runs inside the readiness callback, after the count has gone
// up.
struct RecordingObserver : IRDCommandArbitratorObserver {
    int readiness = 0;
    std::vector<platform::Error> errors;
    bool canceledBySoftware = false;
    std::function<void()> onReady;
    void commandArbitratorDidBecomeReadyToSendCommands(ARDCommandArbitrator&) override {
        ++readiness;
        if (onReady) onReady();
    }
    void commandArbitratorDidFailWithError(ARDCommandArbitrator&, const platform::Error& e) override {
        errors.push_back(e);
    }
    bool representsPrintJobCanceledBySoftware() const override { return canceledBySoftware; }
};

// Command bytes that depend on their position, so reordering or loss shows.
platform::Data commandBytes(std::size_t index, std::size_t size) {
    platform::Data d(size);
    // i * 7 alone repeats every 256 bytes, so a lost or swapped 4096-byte block would go unseen; i
    // >> 12 shifts the pattern from block to block, and index * 131 shifts it from command to
    // command.
    for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(index * 131 + i * 7 + (i >> 12));
    return d;
}

// A running hash that depends on byte order but not on how the bytes are split into chunks. The
// sender adds whole commands and the reader adds whatever each read returned, and the two still
// compare equal without keeping 70 MiB around.
struct Digest {
    std::uint64_t hash = 14695981039346656037ull;
    std::uint64_t count = 0;
    void add(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
        count += n;
    }
    bool operator==(const Digest&) const = default;
};

// The arbitrator and its run loop stay on the test thread, while a second thread plays the device
// at the read end of the pipe. Tests that need another pipe replace fds_ first and then call
// make(), which opens the session on the write end found there.
class ArbitratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this, a write to a pipe whose read end is closed would kill the test process
        // instead of returning an error.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(::pipe(fds_), 0);
        loop_ = platform::RunLoop::current();
    }
    // The reader is joined first, since it still uses fds_[0] and digest_; the descriptors left
    // open are closed last.
    void TearDown() override {
        stopReader();
        if (arbitrator_) arbitrator_->removeFromRunLoop(loop_, platform::kDefaultRunLoopMode);
        arbitrator_.reset();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    // Replaces both the arbitrator and the observer, so counts and errors start afresh, but leaves
    // marks_ as it is.
    void make(std::uint64_t ready = ARDCommandArbitrator::kDefaultDataReadyLevel,
              std::uint64_t low = ARDCommandArbitrator::kDefaultLowDataLevel,
              std::uint64_t filled = ARDCommandArbitrator::kDefaultFilledLevel) {
        arbitrator_ = ARDCommandArbitrator::arbitratorWithDataReadyLevel(ready, low, filled);
        ASSERT_TRUE(arbitrator_);
        observer_ = std::make_shared<RecordingObserver>();
        arbitrator_->addObserver(observer_);
        arbitrator_->setProgressHandlingBlock([this](std::uint64_t p, std::uint64_t q) { marks_.emplace_back(p, q); });
        arbitrator_->scheduleInRunLoop(loop_, platform::kDefaultRunLoopMode);
        // The flag is checked without running the loop, so the completion block must have been
        // called before openSessionWithParameters returns.
        bool opened = false;
        arbitrator_->openSessionWithParameters({{std::string(kTLCSWriteToDeviceFileDescriptorKey), fds_[1]}},
                                               [&] { opened = true; });
        ASSERT_TRUE(opened);
        ASSERT_TRUE(arbitrator_->hasOpenedSession());
    }
    // Reads the pipe on a thread: chunk sizes and pauses from the seed.
    void startReader(unsigned seed, std::function<void(std::uint64_t total)> pauseRule = {}) {
        reader_ = std::thread([this, seed, pauseRule] {
            std::mt19937 rng(seed);
            std::vector<std::uint8_t> buf(1 << 20);
            std::uniform_int_distribution<std::size_t> chunk(1, buf.size());
            while (true) {
                // About a quarter of the reads ask for 1 to 512 bytes and the others for up to 1
                // MiB, which makes the writer meet both nearly full and suddenly empty pipes.
                std::size_t want = rng() % 4 == 0 ? chunk(rng) % 512 + 1 : chunk(rng);
                ssize_t r = ::read(fds_[0], buf.data(), want);
                if (r <= 0) break;
                // digest_ is a plain object and belongs to this thread until stopReader has joined
                // it; received_ is atomic and may be read earlier.
                digest_.add(buf.data(), static_cast<std::size_t>(r));
                received_ += static_cast<std::uint64_t>(r);
                // The rule runs on the reader thread, so sleeping in it stalls the device and not
                // the run loop.
                if (pauseRule) pauseRule(digest_.count);
                if (rng() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
            }
        });
    }
    // Closing the write end is what ends the reader: its read returns 0 once the pipe is empty.
    // Joining first would wait for ever. The -1 and the joinable check make a second call
    // harmless, as when TearDown follows a test that has already stopped it.
    void stopReader() {
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
            fds_[1] = -1;
        }
        if (reader_.joinable()) reader_.join();
    }
    // Runs the loop in slices of 5 ms until the condition holds, and returns false when time runs
    // out. The condition is tested first, so one that already holds does not run the loop at all.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 30) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop_->runMode(platform::kDefaultRunLoopMode, 0.005);
        }
        return true;
    }
    // Always uses up the whole time, for tests that show something does not happen.
    void pumpFor(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) loop_->runMode(platform::kDefaultRunLoopMode, 0.005);
    }
    // Flushes and waits until everything has been written.
    void drain() {
        // Without flushing, a remainder smaller than the data ready level would stay in the
        // arbitrator and the wait below would time out.
        arbitrator_->startFlushing();
        arbitrator_->notifyWhenReadyToSendCommands();
        ASSERT_TRUE(pumpUntil([&] { return arbitrator_->isEmpty(); }));
        arbitrator_->stopFlushing();
    }

    // A value of -1 marks an end that is already closed, so that it is not closed twice.
    int fds_[2] = {-1, -1};
    std::shared_ptr<platform::RunLoop> loop_;
    std::shared_ptr<ARDCommandArbitrator> arbitrator_;
    std::shared_ptr<RecordingObserver> observer_;
    std::vector<Mark> marks_;
    std::thread reader_;
    Digest digest_;
    std::atomic<std::uint64_t> received_{0};
};

// Both the ready and the low level must lie strictly below the filled level: a level equal to it
// is refused, and 0, 0, 1 is accepted.
TEST(ArbitratorLevels, RefusesLevelsThatAreNotBelowTheFilledLevel) {
    struct Case {
        std::uint64_t ready, low, filled;
        bool made;
    } cases[] = {
        {4096, 66060288, 67108864, true}, {4096, 67108864, 67108864, false}, {67108864, 4096, 67108864, false},
        {4096, 70000000, 67108864, false}, {0, 0, 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<bool>(ARDCommandArbitrator::arbitratorWithDataReadyLevel(c.ready, c.low, c.filled)),
                  c.made)
            << c.ready << " " << c.low << " " << c.filled;
    auto standard = ARDCommandArbitrator::arbitrator();
    // An empty arbitrator is below the low level, yet has no data ready.
    EXPECT_TRUE(standard->isEmpty() && standard->isBelowLowLevel() && !standard->isDataReady() && !standard->isFilled());
}

// A first command larger than the limit has to be taken, or it could never be sent: 70 MiB goes
// into an empty buffer despite the 64 MiB limit. Behind other data the sum counts, so 10 + 60 MiB
// is refused while 4 + 60 MiB just fits.
TEST(ArbitratorBuffer, AddCommandTakesTheFirstCommandWhateverItsSizeAndRespectsTheLimitAfter) {
    const std::uint64_t R = 64 * kMiB;
    struct Case {
        const char* what;
        std::size_t commandSize;
        std::uint64_t accumulated;
        bool nullBuffer;
        bool taken;
    } cases[] = {
        {"70 MiB into an empty buffer", 70 * kMiB, 0, false, true},
        {"60 MiB behind 10 MiB", 60 * kMiB, 10 * kMiB, false, false},
        {"exactly up to the limit", 60 * kMiB, 4 * kMiB, false, true},
        {"empty command", 0, 0, false, false},
        {"no buffer", 10, 0, true, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.accumulated), 0xEE);
        auto command = ARDCommand::commandWithData(std::make_shared<const platform::Data>(c.commandSize, 0x5A), "pdl-x");
        ASSERT_TRUE(command) << c.what;
        bool taken = ARDCommandArbitrator::addCommand(*command, c.nullBuffer ? nullptr : &buffer, c.accumulated, R);
        EXPECT_EQ(taken, c.taken) << c.what;
        if (taken) {
            // Together the three size checks demand the sum rounded up to the next multiple of
            // 4096. The sums here are whole MiB, so the buffer must end at exactly 70 or 64 MiB.
            EXPECT_EQ(buffer.size() % 4096, 0u) << c.what;
            EXPECT_GE(buffer.size(), c.accumulated + c.commandSize) << c.what;
            EXPECT_LT(buffer.size(), c.accumulated + c.commandSize + 4096) << c.what;
            // The first command byte has to sit right behind the 0xEE bytes that were there
            // before.
            EXPECT_EQ(buffer[static_cast<std::size_t>(c.accumulated)], 0x5A) << c.what;
        }
    }
    // A command needs data and a type name. Data of length zero still makes a command, as the
    // "empty command" case above shows; it is addCommand that refuses it.
    EXPECT_FALSE(ARDCommand::commandWithData(nullptr, "pdl-x"));
    EXPECT_FALSE(ARDCommand::commandWithData(platform::Data{1}, ""));
}

// Asking the stream for space is the sign that a write is wanted. The test relies on the default
// ready level lying between the 4000 bytes of four commands and the 5000 of five.
TEST_F(ArbitratorTest, SmallCommandsWaitForTheDataReadyLevelUnlessFlushing) {
    make();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(arbitrator_->sendCommandWithData(commandBytes(i, 1000), "pdl-a"));
    EXPECT_FALSE(arbitrator_->stream()->notifiesAboutSpace()) << "4000 bytes only accumulate";
    ASSERT_TRUE(arbitrator_->sendCommandWithData(commandBytes(4, 1000), "pdl-a"));
    EXPECT_TRUE(arbitrator_->stream()->notifiesAboutSpace()) << "5000 bytes ask for space";

    ::close(fds_[1]);
    fds_[1] = -1;
    ASSERT_EQ(::pipe(fds_), 0);
    make();
    ASSERT_TRUE(arbitrator_->sendCommandWithData(commandBytes(0, 1000), "pdl-a"));
    arbitrator_->startFlushing();
    EXPECT_TRUE(arbitrator_->stream()->notifiesAboutSpace()) << "flushing writes at once";
}

// The return value separates two cases: without a session, or with empty data, a command is
// refused with false; while discarding it is dropped but answered with true, so a producer can
// carry on as usual.
TEST_F(ArbitratorTest, RefusesCommandsWithoutSessionAndDropsThemWhileDiscarding) {
    make();
    EXPECT_FALSE(arbitrator_->sendCommandWithData({}, "pdl-empty"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(arbitrator_->sendCommandWithData(commandBytes(i, 100), "pdl-a"));
    // The run loop has not run yet, so all 3 * 100 bytes are still queued.
    EXPECT_EQ(arbitrator_->queuedSize(), 300u);
    arbitrator_->notifyWhenReadyToSendCommands();  // below the low level: delivered at once
    EXPECT_EQ(observer_->readiness, 1);
    arbitrator_->startFlushing();
    arbitrator_->notifyWhenReadyToSendCommands();  // flushing and not empty: armed
    EXPECT_EQ(observer_->readiness, 1);
    arbitrator_->startDiscardingCommands();
    EXPECT_TRUE(arbitrator_->isEmpty());
    EXPECT_EQ(observer_->readiness, 2) << "discarding what was pending announces readiness";
    EXPECT_TRUE(arbitrator_->sendCommandWithData(commandBytes(9, 100), "pdl-a"));
    EXPECT_TRUE(arbitrator_->isEmpty());
    arbitrator_->stopDiscardingCommands();
    arbitrator_->closeSessionWithCompletionBlock();
    EXPECT_FALSE(arbitrator_->hasOpenedSession());
    EXPECT_FALSE(arbitrator_->sendCommandWithData(commandBytes(9, 100), "pdl-a"));
}

// The completion block runs even when opening fails, so it does not signal success; the failure
// shows in hasOpenedSession and in the observer's error. Both are checked without running the
// loop.
TEST_F(ArbitratorTest, StreamThatCannotOpenReportsConnectionErrorTwo) {
    arbitrator_ = ARDCommandArbitrator::arbitrator();
    observer_ = std::make_shared<RecordingObserver>();
    arbitrator_->addObserver(observer_);
    bool completed = false;
    arbitrator_->openSessionWithParameters({{std::string(kTLCSWriteToDeviceFileDescriptorKey), -1}},
                                           [&] { completed = true; });
    EXPECT_TRUE(completed);
    EXPECT_FALSE(arbitrator_->hasOpenedSession());
    ASSERT_EQ(observer_->errors.size(), 1u);
    EXPECT_EQ(observer_->errors[0].domain(), kRDConnectionErrorDomain);
    EXPECT_EQ(observer_->errors[0].code(), kRDConnectionOpenFailedError);
}

// The first mark of a page is reported, later ones once they are at least ten above the last
// report, and 100 once. After 5, the mark 10 is only 5 further and is skipped, while 15 is
// reported. In a batch only the last mark due for a page comes out: 5, 10, 15 gives 15, and 40,
// 100 gives 100.
TEST_F(ArbitratorTest, ProgressMarksAreReportedOnFirstSightInStepsOfTenAndAlwaysAtOneHundred) {
    struct Case {
        const char* what;
        std::vector<Mark> alone;   // added one at a time while nothing is pending
        std::vector<Mark> batch;   // queued behind a command, reported in one pass
        std::vector<Mark> reported;
    } cases[] = {
        {"one at a time", {{1, 100}, {2, 5}, {2, 10}, {2, 15}}, {}, {{1, 100}, {2, 5}, {2, 15}}},
        {"one batch", {{1, 100}}, {{2, 5}, {2, 10}, {2, 15}}, {{1, 100}, {2, 15}}},
        {"100 % inside a batch", {}, {{1, 40}, {1, 100}, {2, 0}}, {{1, 100}, {2, 0}}},
        {"a new page at 0 %", {{1, 0}}, {}, {{1, 0}}},
        {"a repeated 100 %", {{1, 100}, {1, 100}}, {}, {{1, 100}}},
    };
    startReader(1);
    for (const Case& c : cases) {
        // A new arbitrator has no memory of earlier pages, so the cases can reuse page numbers;
        // the pipe and the reader are shared by all of them.
        make();
        marks_.clear();
        for (const Mark& m : c.alone) arbitrator_->addProgressMarkForPageNumber(m.first, m.second);
        if (!c.batch.empty()) {
            // The pending command is what holds the marks back; with nothing pending, each would
            // be reported as it is added.
            ASSERT_TRUE(arbitrator_->sendCommandWithData(commandBytes(0, 10), "pdl-a"));
            for (const Mark& m : c.batch) arbitrator_->addProgressMarkForPageNumber(m.first, m.second);
            drain();
        }
        EXPECT_EQ(marks_, c.reported) << c.what;
    }
}

// Covers a full pipe, where the data must wait and no error is raised, and then a pipe without a
// read end, where the write fails and the outcome depends on whether software cancelled the job.
TEST_F(ArbitratorTest, DeviceThatTakesNothingIsRetriedAndOnlyAFailedWriteIsAnError) {
    ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    make();
    ASSERT_TRUE(arbitrator_->sendCommandWithData(commandBytes(0, 64 * 1024), "pdl-a"));
    pumpFor(0.05);  // the pipe fills; later writes take nothing
    EXPECT_TRUE(observer_->errors.empty());
    EXPECT_FALSE(arbitrator_->isEmpty());
    startReader(2);
    drain();
    // An empty arbitrator only means the bytes are in the pipe. The count is final once the reader
    // has seen the end and been joined.
    stopReader();
    EXPECT_EQ(received_.load(), 64u * 1024);

    struct Case {
        const char* what;
        bool canceledBySoftware;
        std::size_t errors;
    } cases[] = {{"running job", false, 1}, {"job cancelled by software", true, 0}};
    for (const Case& c : cases) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        ::close(p[0]);
        fds_[1] = p[1];
        make();
        observer_->canceledBySoftware = c.canceledBySoftware;
        ASSERT_TRUE(arbitrator_->sendCommandWithData(commandBytes(0, 8192), "pdl-a"));
        // Waits for discarding and not for an error, because a cancelled job fails just as well
        // but reports none.
        ASSERT_TRUE(pumpUntil([&] { return arbitrator_->isDiscarding(); })) << c.what;
        EXPECT_EQ(observer_->errors.size(), c.errors) << c.what;
        if (c.errors) {
            EXPECT_EQ(observer_->errors[0].domain(), kRDConnectionErrorDomain);
            EXPECT_EQ(observer_->errors[0].code(), kRDConnectionWriteFailedError);
        }
        EXPECT_TRUE(arbitrator_->isEmpty()) << "the buffer is dropped";
        // Takes the arbitrator off the loop before its descriptor is closed, since the next pipe
        // call may hand out the same number.
        arbitrator_->removeFromRunLoop(loop_, platform::kDefaultRunLoopMode);
        ::close(fds_[1]);
        fds_[1] = -1;
    }
}

TEST_F(ArbitratorTest, KeepAliveGoesOutAtOnceAndEveryIntervalButNeverBehindJobData) {
    make();
    std::atomic<int> keepAlives{0};
    reader_ = std::thread([&] {
        char buf[64];
        ssize_t r;
        while ((r = ::read(fds_[0], buf, sizeof buf)) > 0) keepAlives += static_cast<int>(r) / 2;
    });
    // One keep-alive goes out at the start and one per 0.05 s after it, so four need about 0.15 s.
    // The reader counts them as bytes divided by two, the length of "KA".
    ASSERT_TRUE(arbitrator_->startKeepingConnectionWithPDLData({'K', 'A'}, 0.05));
    EXPECT_TRUE(arbitrator_->isKeepingConnection());
    EXPECT_EQ(arbitrator_->pendingSize(), 2u) << "sent at once";
    ASSERT_TRUE(pumpUntil([&] { return keepAlives >= 4; }, 10));
    arbitrator_->stopKeepingConnection();
    EXPECT_FALSE(arbitrator_->isKeepingConnection());
    // Empty data and an interval of zero are refused.
    EXPECT_FALSE(arbitrator_->startKeepingConnectionWithPDLData({}, 1));
    EXPECT_FALSE(arbitrator_->startKeepingConnectionWithPDLData({'K'}, 0));
    // The reader must have ended before fds_[0] is replaced below, as it reads from that member.
    stopReader();

    // A device that takes nothing: job data stay pending and no keep-alive joins them.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::fcntl(p[1], F_SETPIPE_SZ, 4096);
    fds_[0] = p[0];
    fds_[1] = p[1];
    make();
    ASSERT_TRUE(arbitrator_->sendCommandWithData(commandBytes(0, 100000), "pdl-a"));
    pumpFor(0.05);
    // Taken after the pipe has filled, so from here on the size can change only if something is
    // added.
    std::uint64_t pending = arbitrator_->pendingSize();
    ASSERT_GT(pending, 0u);
    ASSERT_TRUE(arbitrator_->startKeepingConnectionWithPDLData({'K', 'A'}, 0.02));
    // Long enough for about seven intervals of 0.02 s; even one keep-alive would raise the size by
    // two bytes.
    pumpFor(0.15);
    EXPECT_EQ(arbitrator_->pendingSize(), pending);
    arbitrator_->stopKeepingConnection();
}

// Random command sizes (one of 70 MiB) through a pipe read in random pieces:
// the device receives exactly the concatenated commands.
TEST_F(ArbitratorTest, BytesWrittenEqualTheConcatenatedCommandsForRandomSizesAndPartialWrites) {
    struct Case {
        unsigned seed;
        int pipeSize;
        bool huge;
    } cases[] = {{11, 4096, true}, {12, 65536, false}, {13, 1 << 20, false}};
    for (const Case& c : cases) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        ::fcntl(p[1], F_SETPIPE_SZ, c.pipeSize);
        fds_[0] = p[0];
        fds_[1] = p[1];
        // Can be reset without a lock because the reader of the previous case has been joined.
        digest_ = {};
        received_ = 0;
        make();
        std::mt19937 rng(c.seed);
        std::vector<std::size_t> sizes;
        for (int i = 0; i < 400; ++i) sizes.push_back(rng() % 3 == 0 ? rng() % 200000 + 1 : rng() % 3000 + 1);
        // Placed among the small commands, so it arrives when others may still be pending, and is
        // larger than 64 MiB by itself.
        if (c.huge) sizes.insert(sizes.begin() + 150, 70 * kMiB);
        startReader(c.seed);
        Digest expected;
        bool waiting = false;
        // Captures a variable of this case by reference. The next case calls make(), which
        // installs a new observer before the variable could be used again.
        observer_->onReady = [&] { waiting = false; };
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            platform::Data bytes = commandBytes(i, sizes[i]);
            expected.add(bytes.data(), bytes.size());
            ASSERT_TRUE(arbitrator_->sendCommandWithData(std::move(bytes), "pdl-raster"));
            // Marks travel along with the commands and must leave no trace in the bytes; commands
            // 0, 50 and 100 announce pages 1, 2 and 3.
            if (i % 50 == 0) arbitrator_->addProgressMarkForPageNumber(i / 50 + 1, 50);
            if (arbitrator_->isFilled()) {
                // Set before the call, because notifyWhenReadyToSendCommands may announce
                // readiness before it returns; setting it afterwards would wait for a second
                // announcement.
                waiting = true;
                arbitrator_->notifyWhenReadyToSendCommands();
                ASSERT_TRUE(pumpUntil([&] { return !waiting; }, 60));
            }
            // A pass without waiting after about one command in eight lets writes fall between
            // additions at irregular points.
            if (rng() % 8 == 0) loop_->runMode(platform::kDefaultRunLoopMode, 0.0);
        }
        drain();
        // The buffer may grow to the filled level, or to the one oversized command, plus rounding
        // to 4096, but not with the total sent.
        EXPECT_LE(arbitrator_->bufferCapacity(), (c.huge ? 70 * kMiB : 64 * kMiB) + 4096);
        EXPECT_LE(arbitrator_->compactedBytes(), expected.count);
        stopReader();
        EXPECT_EQ(digest_.count, expected.count) << "seed " << c.seed;
        EXPECT_EQ(digest_, expected) << "seed " << c.seed;
        EXPECT_TRUE(observer_->errors.empty());
        arbitrator_->removeFromRunLoop(loop_, platform::kDefaultRunLoopMode);
        ::close(fds_[0]);
        fds_[0] = -1;
    }
}

// A reader that stops for a while after every 512 KiB: production stops at the
// filled level and resumes only below the low level, and memory stays bounded.
TEST_F(ArbitratorTest, PausingReaderStopsProductionAtTheFilledLevelAndResumesBelowTheLowOne) {
    // Production stops at 131072 pending bytes and resumes below 98304. Commands of 3000 bytes are
    // sent until 6 MiB is reached, which takes 2098 of them.
    constexpr std::uint64_t kLow = 96 * 1024, kFilled = 128 * 1024, kCommand = 3000, kTotal = 6 * kMiB;
    ::fcntl(fds_[1], F_SETPIPE_SZ, 16384);
    make(4096, kLow, kFilled);
    std::atomic<std::uint64_t> nextPause{512 * 1024};
    startReader(5, [&](std::uint64_t total) {
        // The first pause comes once 524288 bytes have arrived. With only 16 KiB in the pipe, 20
        // ms of silence lets the producer run into the filled level.
        if (total >= nextPause) {
            nextPause += 512 * 1024;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    int stops = 0;
    std::uint64_t maxPending = 0;
    bool waiting = false;
    std::vector<std::uint64_t> pendingAtResume;
    observer_->onReady = [&] {
        waiting = false;
        // Recorded inside the callback, before the producer can add more, so it is the level at
        // which readiness was announced.
        pendingAtResume.push_back(arbitrator_->pendingSize());
    };
    Digest expected;
    std::size_t index = 0;
    for (std::uint64_t sent = 0; sent < kTotal; sent += kCommand) {
        if (arbitrator_->isFilled()) {
            EXPECT_GE(arbitrator_->pendingSize(), kFilled);
            ++stops;
            waiting = true;
            arbitrator_->notifyWhenReadyToSendCommands();
            ASSERT_TRUE(pumpUntil([&] { return !waiting; }));
        }
        platform::Data bytes = commandBytes(index++, kCommand);
        expected.add(bytes.data(), bytes.size());
        ASSERT_TRUE(arbitrator_->sendCommandWithData(std::move(bytes), "pdl-raster"));
        maxPending = std::max(maxPending, arbitrator_->pendingSize());
        loop_->runMode(platform::kDefaultRunLoopMode, 0.0);
    }
    drain();
    stopReader();
    EXPECT_GT(stops, 0) << "the pauses must have stopped production";
    for (std::uint64_t p : pendingAtResume) EXPECT_LT(p, kLow);
    // A command is added only below the filled level, so the most that can be pending is 131071 +
    // 3000 = 134071, one less than this bound.
    EXPECT_LT(maxPending, kFilled + kCommand);
    EXPECT_LE(arbitrator_->bufferCapacity(), kFilled + 4096);
    EXPECT_LE(arbitrator_->compactedBytes(), kTotal) << "partial writes must not move the rest of the buffer each time";
    EXPECT_EQ(digest_, expected);
}

}  // namespace
