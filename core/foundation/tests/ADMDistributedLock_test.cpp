// labels: concurrency
// The cross-process lock against real processes: fork()ed holders and contenders.
#include "core/foundation/ADMDistributedLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "core/foundation/ADMEnvironment.h"
#include "core/foundation/ADMLockingData.h"
#include "core/foundation/ADMSharedMemory.h"

namespace {

// Names unique per test process: ctest runs test cases in parallel.
std::string uniqueName(const char* base) { return std::string(base) + "-" + std::to_string(::getpid()); }

// Opens without creating, so a null result doubles as the tests' check that no segment is left for
// this lock.
std::shared_ptr<ADMSharedMemory> openSegment(const std::string& lockName) {
    return ADMSharedMemory::createWithName(ADMDistributedLock::segmentNameFor(lockName),
                                           ADMSharedMemory::kDMSharedMemoryOpenExisting);
}

// Null covers three cases: no segment, a segment without a payload, and a payload that does not
// decode. The result describes the moment of the call, so read it again after the lock changes
// hands.
std::shared_ptr<ADMLockingData> recordOf(const std::string& lockName) {
    auto segment = openSegment(lockName);
    if (!segment) return nullptr;
    auto payload = segment->data();
    return payload ? ADMLockingData::lockingDataWithData(*payload) : nullptr;
}

// Starts a child that takes the lock, reports on a pipe and then waits to be killed.
pid_t startHolder(const std::string& name) {
    // The pipe makes the start synchronous: the parent blocks in read until the child has
    // reported, so a positive pid means the lock is already held.
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The lock object is made after the fork, because the tests expect the record to name the
        // child's pid. The condition groups as (lock && lock->lock()) ? 'y' : 'n', so a null lock
        // also reports 'n'.
        auto lock = ADMDistributedLock::lockWithName(name);
        const char ok = lock && lock->lock() ? 'y' : 'n';
        (void)!::write(fds[1], &ok, 1);
        // pause() returns after a handled signal, hence the loop. The child must not return from
        // here, or it would carry on with the parent's test code.
        for (;;) ::pause();
    }
    ::close(fds[1]);
    char ok = 0;
    // A read of 0 bytes means the child ended without reporting. The parent sees that end of file
    // only because it closed its own copy of the write end first.
    if (::read(fds[0], &ok, 1) != 1 || ok != 'y') {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ::close(fds[0]);
    return pid;
}

class LockTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a test that stops halfway leaves neither a sleeping child
    // nor a segment behind.
    void TearDown() override {
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // Segments go after the children, when no holder is left. A name already unlocked or
        // listed twice opens as null and is skipped.
        for (const auto& name : names) {
            if (auto segment = openSegment(name)) segment->invalidate();
        }
    }
    // Registers the name before the test creates anything under it. Returning a copy matters,
    // since a later push_back may move the strings in the vector.
    std::string name(const char* base) {
        names.push_back(uniqueName(base));
        return names.back();
    }
    // Holders for TearDown to kill and reap. A test that reaps its holder itself leaves it out,
    // because the system may reuse a reaped pid.
    std::vector<pid_t> children;
    std::vector<std::string> names;
};

TEST_F(LockTest, SegmentNameDropsDashesAndMapsToAValidShmName) {
    // The dash disappears in the segment name, and the slash then becomes %2F in the system name,
    // which keeps just its leading slash.
    EXPECT_EQ(ADMDistributedLock::segmentNameFor("a-b"), "Q4TZ8WXN2K.KPW/ab");
    EXPECT_EQ(ADMDistributedLock::segmentNameFor("a-b"), ADMDistributedLock::segmentNameFor("ab"));
    EXPECT_EQ(ADMSharedMemory::systemNameFor("Q4TZ8WXN2K.KPW/ab"), "/Q4TZ8WXN2K.KPW%2Fab");
    // Escaping keeps distinct names distinct.
    EXPECT_NE(ADMSharedMemory::systemNameFor("x/y"), ADMSharedMemory::systemNameFor("x%2Fy"));
    // An empty result means the name is refused, here for having no characters and for having 300.
    EXPECT_EQ(ADMSharedMemory::systemNameFor(""), "");
    EXPECT_EQ(ADMSharedMemory::systemNameFor(std::string(300, 'n')), "");
    EXPECT_FALSE(ADMDistributedLock::lockWithName(""));

    // "a-b" and "ab" are one lock.
    const std::string base = name("dash");
    // The base contains a dash of its own. With pid 4242 it is "dash-4242", and both spellings end
    // in "xdash4242".
    auto first = ADMDistributedLock::lockWithName("x-" + base);
    auto second = ADMDistributedLock::lockWithName("x" + base);
    // name() registered only the bare base, which neither lock uses, so the name really locked is
    // added for cleanup.
    names.push_back("x" + base);
    ASSERT_TRUE(first->lock());
    // The waiter's own 0.2 s decides when the record is stale; the 100 s set on the first lock
    // does not protect it. Both locks live in this running process, so age is the only ground for
    // the break.
    second->setLockTimeout(0.2);
    second->setLockPollingTimeInterval(0.01);
    second->setBreakRetries(1);
    // The holder is alive and fresh for 0.2 s; afterwards the second breaks it.
    first->setLockTimeout(100);
    EXPECT_TRUE(second->lock());
    EXPECT_TRUE(first->unlock());  // only logs: the record is the second's now
    // Both records carry the same pid, so the pid alone could not tell the first lock that this
    // one is no longer its own.
    EXPECT_TRUE(openSegment("x" + base));
    EXPECT_TRUE(second->unlock());
    EXPECT_FALSE(openSegment("x" + base));
}

TEST_F(LockTest, SecondCallerWaitsUntilTheHolderUnlocks) {
    const std::string n = name("handover");
    auto a = ADMDistributedLock::lockWithName(n);
    auto b = ADMDistributedLock::lockWithName(n);
    ASSERT_TRUE(a->lock());
    // The context of a record is the holder's pid as decimal text.
    auto record = recordOf(n);
    ASSERT_TRUE(record && record->context());
    EXPECT_EQ(*record->context(), std::to_string(::getpid()));
    b->setLockPollingTimeInterval(0.01);
    // Written by the waiter thread and read here while it still runs, so it has to be atomic.
    std::atomic<bool> taken{false};
    std::thread waiter([&] { taken = b->lock(); });
    // About 15 polls of 0.01 s pass in this time, so the waiter has had many chances to take the
    // lock wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(taken.load());  // a is alive and fresh
    EXPECT_TRUE(a->unlock());
    waiter.join();
    EXPECT_TRUE(taken.load());
    EXPECT_TRUE(a->unlock());  // not held any more: changes nothing
    // The segment now belongs to b, and a's second unlock must not have removed it.
    EXPECT_TRUE(openSegment(n));
    EXPECT_TRUE(b->unlock());
    EXPECT_FALSE(openSegment(n));
}

TEST_F(LockTest, HolderKilledWithSIGKILLIsBrokenAtFirstPoll) {
    const std::string n = name("killed");
    pid_t holder = startHolder(n);
    ASSERT_GT(holder, 0);
    auto record = recordOf(n);
    ASSERT_TRUE(record && record->context());
    EXPECT_EQ(*record->context(), std::to_string(holder));

    ::kill(holder, SIGKILL);
    // Not reaped yet: a zombie is not a running holder either.
    for (int i = 0; i < 200 && ADMEnvironment::isRunningProcess(nullptr, holder); ++i) ::usleep(5000);
    // SIGKILL takes effect with a delay, so the loop above allows 200 x 5 ms, about 1 s. If that
    // runs out, this check fails instead of the test hanging.
    EXPECT_FALSE(ADMEnvironment::isRunningProcess(nullptr, holder));

    // The holder is reaped only after lock() has returned, so the break has to work while its pid
    // still exists as a zombie.
    auto lock = ADMDistributedLock::lockWithName(n);
    lock->setBreakRetries(1);  // exactly one break allowed: the dead holder's
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(lock->lock());
    // Broken because the holder is gone, not because its 30 s time-out passed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The earlier record object was decoded from the dead holder's payload, so the segment is read
    // again.
    record = recordOf(n);
    ASSERT_TRUE(record && record->context());
    EXPECT_EQ(*record->context(), std::to_string(::getpid()));
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(lock->unlock());
}

TEST_F(LockTest, StaleLiveHolderIsBrokenAfterTheTimeout) {
    const std::string n = name("stale");
    pid_t holder = startHolder(n);
    ASSERT_GT(holder, 0);
    // This child stays alive through the whole test, and TearDown ends it.
    children.push_back(holder);
    auto lock = ADMDistributedLock::lockWithName(n);
    // With a poll each 0.02 s, roughly 15 polls find the holder fresh before its record reaches
    // 0.3 s.
    lock->setLockTimeout(0.3);
    lock->setLockPollingTimeInterval(0.02);
    // The first poll sees a live, fresh holder and waits; the break comes once it is 0.3 s old.
    EXPECT_TRUE(lock->lock());
    // The old holder still runs at this point, but the record names this process now.
    auto record = recordOf(n);
    ASSERT_TRUE(record && record->context());
    EXPECT_EQ(*record->context(), std::to_string(::getpid()));
    EXPECT_TRUE(lock->unlock());
}

TEST_F(LockTest, GivesUpAfterTwiceTheTimeoutWhileTheHolderIsValid) {
    const std::string n = name("timeout");
    // A live holder whose record will not be stale within the wait.
    auto segment = ADMSharedMemory::createWithName(ADMDistributedLock::segmentNameFor(n),
                                                   ADMSharedMemory::kDMSharedMemoryCreate);
    ASSERT_TRUE(segment);
    // The record's age starts near -1000 s, so it cannot reach the 0.1 s time-out during the test.
    const platform::Date future{platform::Date::now().seconds + 1000};
    // The context is this process's own pid, which is running. With a live pid and a future date,
    // neither reason for breaking the lock applies.
    ASSERT_TRUE(segment->writeData(ADMLockingData::dataWithDate(future, std::to_string(::getpid()))->dataRepresenation()));
    auto lock = ADMDistributedLock::lockWithName(n);
    lock->setLockTimeout(0.1);
    lock->setLockPollingTimeInterval(0.01);
    // Returning false at all is part of the check: a holder that can't be broken must not block
    // the caller forever.
    EXPECT_FALSE(lock->lock());
    EXPECT_TRUE(openSegment(n));  // left alone
}

TEST_F(LockTest, EmptySegmentLeftByACrashedCreatorIsBroken) {
    const std::string n = name("empty");
    // Creating the segment and writing nothing gives the state left when a process dies between
    // these two steps.
    auto leftover = ADMSharedMemory::createWithName(ADMDistributedLock::segmentNameFor(n),
                                                    ADMSharedMemory::kDMSharedMemoryCreate);
    ASSERT_TRUE(leftover);
    EXPECT_FALSE(leftover->data());  // length 0: no record
    auto lock = ADMDistributedLock::lockWithName(n);
    lock->setBreakRetries(1);
    EXPECT_TRUE(lock->lock());
    // A decodable record shows that lock() wrote its own data and did not just adopt the empty
    // segment.
    EXPECT_TRUE(recordOf(n));
    EXPECT_TRUE(lock->unlock());
}

TEST_F(LockTest, EightProcessesLoseNoIncrement) {
    const std::string n = name("counter");
    // mkstemp replaces the XXXXXX in place, so this must be a writable array. The name is fixed
    // before the first fork, so the children all open the same file.
    char path[] = "/tmp/corework-counter-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    constexpr int kProcesses = 8;
    constexpr int kRounds = 200;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // Each child makes its own lock object and opens its own descriptor, so nothing but
            // the named lock orders their access.
            auto lock = ADMDistributedLock::lockWithName(n);
            lock->setLockPollingTimeInterval(0.002);
            int counterFd = ::open(path, O_RDWR);
            for (int i = 0; i < kRounds; ++i) {
                // _exit skips the exit handlers and buffered output inherited from the test
                // process. Code 2 means the lock was not obtained, code 3 that the counter could
                // not be written.
                if (!lock->lock()) ::_exit(2);
                long value = 0;
                char buf[32] = {};
                // The file starts empty, so the first read gives 0 bytes and value stays 0.
                // Reading one byte less than the zeroed buffer keeps the text terminated.
                if (::pread(counterFd, buf, sizeof buf - 1, 0) > 0) value = std::strtol(buf, nullptr, 10);
                const std::string next = std::to_string(value + 1);
                // Without the lock, two children could both read 41 and both write 42, losing one
                // increment. A reader between truncate and write would even start again from 0.
                if (::ftruncate(counterFd, 0) != 0 || ::pwrite(counterFd, next.data(), next.size(), 0) < 0) ::_exit(3);
                lock->unlock();
            }
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The value printed on failure is the raw wait status, not the exit code.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    char buf[32] = {};
    fd = ::open(path, O_RDONLY);
    ASSERT_GT(::read(fd, buf, sizeof buf - 1), 0);
    ::close(fd);
    ::unlink(path);
    // 8 processes x 200 rounds must give exactly 1600; a smaller number means two holders
    // overlapped.
    EXPECT_EQ(std::strtol(buf, nullptr, 10), kProcesses * kRounds);
}

TEST(SharedMemoryTest, PayloadRoundTripAndBoundaries) {
    // There is no fixture to clean up here, so the test removes the segment itself with
    // invalidate() at its end.
    const std::string n = "Q4TZ8WXN2K.KPW/shm-test-" + std::to_string(::getpid());
    EXPECT_FALSE(ADMSharedMemory::createWithName(n, 1));  // nothing to open yet
    EXPECT_FALSE(ADMSharedMemory::createWithName(n, 7));  // unknown rule
    // Rule 0 creates and refuses an existing name, while rule 1 above opens and refuses a missing
    // one.
    auto segment = ADMSharedMemory::createWithName(n, 0);
    ASSERT_TRUE(segment);
    EXPECT_FALSE(ADMSharedMemory::createWithName(n, 0));  // exclusive
    EXPECT_TRUE(segment->isValid());
    EXPECT_FALSE(segment->data());

    const platform::Data payload{1, 2, 3, 4, 5};
    EXPECT_TRUE(segment->writeData(payload));
    // Rule 2 accepts the existing segment, giving a second handle on the same memory.
    auto other = ADMSharedMemory::createWithName(n, 2);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->data(), payload);
    // The limit itself still fits. The other handle must report the new length after the 5-byte
    // payload, so the length is taken from the segment and not remembered.
    EXPECT_TRUE(segment->writeData(platform::Data(ADMSharedMemory::kMaxPayloadLength, 7)));
    EXPECT_EQ(other->data()->size(), ADMSharedMemory::kMaxPayloadLength);
    EXPECT_FALSE(segment->writeData(platform::Data(ADMSharedMemory::kMaxPayloadLength + 1, 7)));
    EXPECT_NE(segment->description().find("{name: " + n + "}"), std::string::npos);

    segment->invalidate();
    EXPECT_FALSE(segment->isValid());
    EXPECT_FALSE(other->isValid());  // the name is gone for everybody
}

TEST(SharedMemoryTest, ShortForeignSegmentReadsAsNoRecord) {
    const std::string n = "Q4TZ8WXN2K.KPW/shm-short-" + std::to_string(::getpid());
    const std::string sys = ADMSharedMemory::systemNameFor(n);
    // Made directly with shm_open, because a segment created by the class would have its proper
    // size.
    int fd = ::shm_open(sys.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // A length field promising more than the segment holds.
    const std::uint8_t header[4] = {1, 0, 0xff, 0xff};
    // With 16 bytes in total, at most 12 can follow the four header bytes.
    ASSERT_EQ(::ftruncate(fd, 16), 0);
    ASSERT_EQ(::pwrite(fd, header, 4, 0), 4);
    ::close(fd);
    auto segment = ADMSharedMemory::createWithName(n, 1);
    ASSERT_TRUE(segment);
    // Opening succeeds, so it is data() that must check the claimed length against the real size
    // before reading. Even a one-byte write is refused on such a segment.
    EXPECT_FALSE(segment->data());
    EXPECT_FALSE(segment->writeData({1}));
    segment->invalidate();
}

TEST(LockingDataTest, ArchivesDateAndContextAndRejectsGarbage) {
    // The fraction shows whether parts of a second survive the archive.
    const platform::Date date{812345678.25};
    auto record = ADMLockingData::dataWithDate(date, "4242");
    auto decoded = ADMLockingData::lockingDataWithData(record->dataRepresenation());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->context(), "4242");
    ASSERT_TRUE(decoded->date());
    EXPECT_NEAR(decoded->date()->seconds, date.seconds, 1e-6);

    // Without a context the date is dropped as well, yet the object itself exists: a record has
    // both values or neither.
    auto empty = ADMLockingData::dataWithDate(date, std::nullopt);
    EXPECT_FALSE(empty->date());
    EXPECT_FALSE(empty->context());

    // No bytes at all, a fragment of four bytes, and 64 equal bytes must each decode to null, not
    // throw or give a half-filled record.
    const platform::Data garbage[] = {{}, {0x62, 0x70, 0x6c, 0x69}, platform::Data(64, 0xff)};
    for (const auto& bytes : garbage) EXPECT_FALSE(ADMLockingData::lockingDataWithData(bytes));
}

TEST(EnvironmentTest, KnowsRunningProcesses) {
    EXPECT_TRUE(ADMEnvironment::isRunningProcess(nullptr, ::getpid()));
    EXPECT_TRUE(ADMEnvironment::isRunningProcess(nullptr, 1));  // another user's: still running
    // To kill(), pid 0 means the caller's own process group, so a plain signal probe would
    // succeed; it has to be ruled out separately.
    EXPECT_FALSE(ADMEnvironment::isRunningProcess(nullptr, 0));
    EXPECT_FALSE(ADMEnvironment::isRunningProcess(nullptr, 0x3ffffff0));
    // When a command is given, a running pid is not enough: the command must match too.
    const std::string wrong = "no-such-command";
    EXPECT_FALSE(ADMEnvironment::isRunningProcess(&wrong, ::getpid()));
}

}  // namespace
