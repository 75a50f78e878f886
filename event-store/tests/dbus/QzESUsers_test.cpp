// labels: dbus
// One store shared by root and uid 65534 on the private system bus: root's front in this
// process, the other users' fronts in peer processes (the test peer, copied with its
// libraries and the store's resources where every user can read them).
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "BusTesting.h"
#include "event-store/QzBusFileUpdatedChannel.h"
#include "event-store/QzESErrors.h"
#include "event-store/QzESNotifications.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/ipc/DistributedNotificationCenter.h"

namespace fs = std::filesystem;
using platform::DistributedNotificationCenter;
using platform::Value;
using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

namespace {

constexpr uid_t kNobody = 65534;
constexpr const char* kLowInk = "com.orvane.printer.state.supply.status.lowonink";
// Root's front, relay and coordinator all run as kAgent. A peer started as kAgent therefore
// differs by uid at most, while one started as kAlerts is another program whatever its user.
constexpr const char* kAgent = "com.orvane.agent";
constexpr const char* kAlerts = "com.orvane.alerts";

// Falls back to the number in decimal for a uid without an account entry, so there is still a text
// to compare.
std::string nameOf(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

// An absent key or a value that is no array gives an empty list; from() uses that to leave out
// notices without identifiers.
std::vector<std::string> ids(const platform::Dictionary& d) {
    std::vector<std::string> out;
    if (const Value* v = d.find(QzEventStoreChangedEventIDKey); v && v->array())
        for (const Value& id : *v->array()) out.push_back(id.stringOr());
    return out;
}

// A notice without a change mask counts as 0, which equals none of the masks the tests look for.
long long maskOf(const platform::Dictionary& d) {
    const Value* v = d.find(QzEventStoreChangeKey);
    return v ? v->toInt() : 0;
}

std::string makeTempDir(const std::string& name) {
    // mkdtemp writes the final name over the X's in this buffer and creates the directory with
    // mode 0700, hence the chmod after it. The spaces in the name put every path under it through
    // space handling. Returns an empty string on failure.
    std::string tmpl = (fs::temp_directory_path() / (name + " XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return {};
    ::chmod(tmpl.c_str(), 0755);  // the other users' peers walk through it
    return tmpl;
}

// A front in a peer process: commands in, one answer each, notices kept as they come.
struct StorePeer {
    PeerProcess process;
    std::vector<std::string> notices;  // "<local|external> <mask> <id> <application> <user>"

    // Skips over notices that arrive ahead of the answer and keeps them without their 7-character
    // "notice " prefix. The timeout applies to each line read, not to the whole call. When no line
    // comes, the marker text makes the caller's comparison fail with something readable.
    std::string answer(double seconds = 30) {
        for (;;) {
            auto line = process.readLine(seconds);
            if (!line) return "<no answer>";
            if (line->rfind("notice ", 0) == 0) {
                notices.push_back(line->substr(7));
                continue;
            }
            return *line;
        }
    }
    // For one command at a time. Tests that write several commands directly must call answer()
    // once for each, in the same order.
    std::string ask(const std::string& command) {
        process.writeLine(command);
        return answer();
    }
    // Reads notices until count of them contain part.
    bool waitForNotices(const std::string& part, std::size_t count = 1, double seconds = 30) {
        for (;;) {
            // Kept notices are checked before reading, because answer() may already have collected
            // the one wanted. Lines that are not notices are dropped here, so call this only when
            // no answer is outstanding.
            if (matching(part).size() >= count) return true;
            auto line = process.readLine(seconds);
            if (!line) return false;
            if (line->rfind("notice ", 0) == 0) notices.push_back(line->substr(7));
        }
    }
    std::vector<std::string> matching(const std::string& part) const {
        std::vector<std::string> out;
        for (const auto& n : notices)
            if (n.find(part) != std::string::npos) out.push_back(n);
        return out;
    }
};

// What a destination would have been started with.
struct Launch {
    std::string path, eventID;
    friend bool operator==(const Launch&, const Launch&) = default;
};

class Users : public testing::Test {
public:
    // The order matters: the store root is set before the accessor opens the store, and the bus
    // observers are registered before anything can post. Opening the store here also means the
    // file exists before a test starts its peers.
    void SetUp() override {
        if (::getuid() != 0) GTEST_SKIP() << "needs root to run store peers as uid 65534 (setpriv)";
        ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().hasSystemBus());
        root_ = makeTempDir("orvane store users");
        ASSERT_FALSE(root_.empty());
        const char* old = std::getenv("ORVANE_ROOT");
        // Copied, because the pointer from getenv may no longer be valid after setenv.
        if (old) savedRoot_ = old;
        ::setenv("ORVANE_ROOT", root_.c_str(), 1);
        // An ASSERT inside copyPeer returns from copyPeer only; the wrapper makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(copyPeer());

        // No object filter: notices of all programs land in bus_ as sent, and from() sorts them by
        // program later.
        storeUpdated_ = DistributedNotificationCenter::defaultCenter().addObserver(
            std::string(kStoreUpdated), std::nullopt,
            [this](const platform::DistributedNotification& n) { bus_.push_back(n); });
        fileUpdated_ = DistributedNotificationCenter::defaultCenter().addObserver(
            std::string(kFileUpdated), std::nullopt,
            [this](const platform::DistributedNotification& n) { fileBus_.push_back(n); });
        // Receives as kAgent under uid 0, so a notice is local only if both its program and its
        // bus uid match. Its re-posts go to local_, a centre of this fixture's own.
        relay_ = std::make_unique<QzESStoreUpdatedRelay>(QzESReceiver{kAgent, 0, nameOf(0)}, this, local_);
        localToken_ = local_.addObserver("", nullptr, [this](const platform::Notification& n) { locals_.push_back(n); });

        QzDatabaseAccessorConfiguration c;
        c.resources = EVENT_STORE_RESOURCES;
        c.programIdentifier = kAgent;
        // Joins the accessor to the real bus, so replacing the store's files is announced to the
        // peers.
        c.channel = std::make_shared<QzBusFileUpdatedChannel>();
        platform::Error error;
        accessor_ = QzDatabaseAccessor::initPrivately(c, &error);
        ASSERT_TRUE(accessor_) << error.localizedDescription();
        ASSERT_TRUE(accessor_->isPersistentStoreCreated());
        QzStoreCoordinatorConfiguration cc;
        cc.accessor = accessor_;
        cc.userID = 0;
        cc.postStoreUpdated = QzStoreUpdatedBusSender(kAgent);
        // Records what would have been started and reports success, so tests can compare launches
        // without running a program.
        cc.launch = [this](const std::string& path, const std::string& eventID) {
            launches_.push_back({path, eventID});
            return true;
        };
        coordinator_ = std::make_unique<QzStoreCoordinator>(std::move(cc));
        poster_ = std::make_unique<QzESDistributedNotificationCenter>(QzStoreUpdatedBusSender(kAgent));
        // The front takes plain pointers to the coordinator and the poster, so both must outlive
        // it. It also gets a direct bus sender next to the poster, which gathers changes into
        // batches.
        front_ = std::make_unique<QzEventStore>(
            QzEventStoreConfiguration{coordinator_.get(), "", QzStoreUpdatedBusSender(kAgent), poster_.get()});
    }

    void TearDown() override {
        // Users go before what they use: the peers, then the front ahead of the poster and
        // coordinator it points to, then the coordinator ahead of its accessor. The directories
        // are removed last, once nothing here has the store open. This also runs after a skipped
        // or failed SetUp, when the pointers may be null and the paths empty.
        peers_.clear();
        front_.reset();
        poster_.reset();
        coordinator_.reset();
        accessor_.reset();
        relay_.reset();
        if (savedRoot_) ::setenv("ORVANE_ROOT", savedRoot_->c_str(), 1);
        else ::unsetenv("ORVANE_ROOT");
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
        if (!peerDir_.empty()) fs::remove_all(peerDir_, ec);
    }

    // The peer, its libraries and the resources, readable by every user.
    void copyPeer() {
        peerDir_ = makeTempDir("orvane store peer");
        ASSERT_FALSE(peerDir_.empty());
        for (const std::string& file : {std::string(EVENT_STORE_TEST_PEER), std::string(EVENT_STORE_LIB),
                                        std::string(EVENT_STORE_LIB_FOUNDATION), std::string(EVENT_STORE_LIB_IPC)}) {
            // Program and libraries land side by side in one folder, which startPeer passes as
            // LD_LIBRARY_PATH.
            const auto to = fs::path(peerDir_) / fs::path(file).filename();
            fs::copy_file(file, to, fs::copy_options::overwrite_existing);
            ::chmod(to.c_str(), 0755);
        }
        resources_ = peerDir_ + "/Resources";
        fs::copy(EVENT_STORE_RESOURCES, resources_, fs::copy_options::recursive);
        ::chmod(resources_.c_str(), 0755);
        // Directories need the execute bit to be entered, files only the read bit, hence 0755 and
        // 0644.
        for (const auto& entry : fs::recursive_directory_iterator(resources_))
            ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
        peerProgram_ = (fs::path(peerDir_) / fs::path(EVENT_STORE_TEST_PEER).filename()).string();
    }

    // A peer front as uid (nullopt: root) and program; userName stands in for its own.
    StorePeer& startPeer(std::optional<uid_t> uid, const std::string& program, const std::string& userName = "") {
        // The user name is an optional last argument, added only when a test wants the peer to
        // claim a name other than its own.
        std::vector<std::string> argv{peerProgram_, "store", program, resources_};
        if (!userName.empty()) argv.push_back(userName);
        auto peer = std::make_unique<StorePeer>();
        peer->process = PeerProcess::start(argv, uid, {"LD_LIBRARY_PATH=" + peerDir_});
        // Returns only once the peer has reported "ready", so a change made after this call finds
        // it running.
        EXPECT_EQ(peer->answer(), "ready");
        peers_.push_back(std::move(peer));
        // The reference stays good when later peers are added: the vector may move its pointers,
        // but not the StorePeer each one owns.
        return *peers_.back();
    }

    // Each call makes a new object. Two events share a source in the store through the identifier
    // alone.
    std::shared_ptr<QzEventSource> device(const std::string& id) {
        auto s = std::make_shared<QzEventSource>();
        s->setIdentifier(id);
        s->setName("QX90");
        return s;
    }
    // Root adds an event; its identifier, empty on failure.
    std::string add(const std::string& source, const char* cls = kLowInk) {
        // Fails in two ways: no event for the class gives an empty identifier quietly, while a
        // refused addEvent also records a test failure with its reason. Callers that use the
        // identifier further may check it for empty.
        auto e = coordinator_->eventWithClassID(cls);
        if (!e) return {};
        e->setSource(device(source));
        e->setTriggerTime(platform::Date::now());
        platform::Error error;
        if (!front_->addEvent(e.get(), &error)) {
            ADD_FAILURE() << error.localizedDescription();
            return {};
        }
        return e->identifier();
    }

    // Waits until every "Store Updated" sent so far has arrived here: a marker notice sent
    // after them comes after them.
    void settle() {
        // The marker carries no identifiers, so from() and localsFor() do not count it. A test
        // first waits for the count it expects, then settles, so that a surplus notice would have
        // arrived before the exact count is checked. The ASSERT leaves only this helper, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        const std::string object = "com.orvane.test.marker";
        QzStoreUpdatedBusSender(object)({});
        ASSERT_TRUE(runMainLoopUntil([&] {
            return std::any_of(bus_.begin(), bus_.end(), [&](const auto& n) { return n.object == object; });
        }));
    }
    std::vector<platform::DistributedNotification> from(const std::string& object) const {
        std::vector<platform::DistributedNotification> out;
        for (const auto& n : bus_)
            if (n.object == object && !ids(n.userInfo).empty()) out.push_back(n);
        return out;
    }
    // Local notices carry a single identifier as a string, where bus notices carry an array. The
    // pointers refer into locals_ and hold only until the next notice is appended, so use them
    // before running the main loop again.
    std::vector<const platform::Notification*> localsFor(const std::string& eventID) const {
        std::vector<const platform::Notification*> out;
        for (const auto& n : locals_)
            if (const Value* v = n.userInfo.find(QzEventStoreChangedEventIDKey); v && v->stringOr() == eventID)
                out.push_back(&n);
        return out;
    }

    // Reads through a connection of its own, so it sees committed rows only, not what an accessor
    // still holds in memory. It waits up to 10 seconds for a lock held by a writer. Any failure
    // gives -1, which no count can equal. Finalize and close both accept null, so they run on
    // every path.
    long long queryInt(const std::string& sql) const {
        sqlite3* db = nullptr;
        long long value = -1;
        if (sqlite3_open_v2(accessor_->storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 10000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                value = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return value;
    }

    // A destination program owned by owner in a folder of its own.
    std::string destination(const std::string& name, uid_t owner) {
        // The folder gets the same owner as the program in it, so both the file and its directory
        // belong to that user. The chown to another user works because SetUp lets these tests run
        // only as root.
        const std::string dir = peerDir_ + "/" + name;
        fs::create_directory(dir);
        const std::string path = dir + "/run";
        std::ofstream(path) << "#!/bin/sh\nexit 0\n";
        ::chmod(path.c_str(), 0755);
        EXPECT_EQ(::chown(dir.c_str(), owner, owner), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    }

    std::string root_, peerDir_, peerProgram_, resources_;
    std::optional<std::string> savedRoot_;
    std::vector<platform::DistributedNotification> bus_, fileBus_;
    // Declared after the vectors their callbacks append to, so they are destroyed before them.
    DistributedNotificationCenter::Observer storeUpdated_, fileUpdated_;
    platform::NotificationCenter local_;
    // What relay_ re-posts on local_: one entry for each identifier of a bus notice.
    std::vector<platform::Notification> locals_;
    platform::NotificationCenter::Observer localToken_;
    std::unique_ptr<QzESStoreUpdatedRelay> relay_;
    std::shared_ptr<QzDatabaseAccessor> accessor_;
    std::unique_ptr<QzStoreCoordinator> coordinator_;
    std::unique_ptr<QzESDistributedNotificationCenter> poster_;
    std::unique_ptr<QzEventStore> front_;
    std::vector<Launch> launches_;
    std::vector<std::unique_ptr<StorePeer>> peers_;
};

}  // namespace

TEST_F(Users, RootsAddReachesUid65534AsExternalWithTheAddersIdentifier) {
    // The same program run by another user: the uid alone makes it external.
    StorePeer& nobody = startPeer(kNobody, kAgent);
    const std::string id = add("SN-A");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(nobody.waitForNotices(id));
    // Comparing with a one-element list also rules out a second notice for the same add. The 1 is
    // the mask of a plain add.
    EXPECT_EQ(nobody.matching(id), std::vector<std::string>{"external 1 " + id + " " + kAgent + " " + nameOf(0)});
    // uid 65534 reads what root wrote.
    EXPECT_EQ(nobody.ask("count"), "count 1");
    EXPECT_EQ(nobody.ask("version " + id), "version 0");
    // Root's own program sees its add as local, without an application.
    ASSERT_TRUE(runMainLoopUntil([&] { return !localsFor(id).empty(); }));
    ASSERT_EQ(localsFor(id).size(), 1u);
    EXPECT_EQ(localsFor(id)[0]->name, QzEventStoreChangedNotification);
    EXPECT_EQ(localsFor(id)[0]->userInfo.find(QzEventStoreModifierApplicationIDKey), nullptr);
}

// A new source is announced once its row is in the file, so receivers can re-read it.
TEST_F(Users, AnotherUsersNewSourceIsAnnouncedAfterItsCommit) {
    StorePeer& nobody = startPeer(kNobody, kAlerts);
    // -1 means not announced yet. The count is taken inside the callback, at the moment the notice
    // arrives; counting after the wait would also pass if the notice had gone out before the
    // commit.
    long long rowsWhenAnnounced = -1;
    auto token = DistributedNotificationCenter::defaultCenter().addObserver(
        std::string(kStoreUpdated), std::string(kAlerts), [&](const platform::DistributedNotification& n) {
            if (const Value* id = n.userInfo.find(kModifiedSourceId); id && id->stringOr() == "SN-NEW")
                rowsWhenAnnounced = queryInt("SELECT count(*) FROM QzEventSource WHERE sourceID = 'SN-NEW'");
        });
    EXPECT_EQ(nobody.ask(std::string("add SN-NEW ") + kLowInk).rfind("added ", 0), 0u);
    ASSERT_TRUE(runMainLoopUntil([&] { return rowsWhenAnnounced >= 0; }));
    EXPECT_EQ(rowsWhenAnnounced, 1);
}

TEST_F(Users, ThreeReadsInAWindowGiveOneReadNoticeAndAnUnreadASecondThatSurviveTheExit) {
    const std::string a = add("SN-A"), b = add("SN-A"), c = add("SN-B"), d = add("SN-B");
    {
        // d is marked read first so that the peer's "unread" is a real change. This save is
        // announced under kAgent and so stays out of from(kAlerts).
        auto event = coordinator_->eventWithEventID(d);
        ASSERT_TRUE(event);
        event->setReadStatus(true);
        ASSERT_TRUE(front_->saveEvent(event.get()));
    }
    StorePeer& nobody = startPeer(kNobody, kAlerts);
    // Both commands are written without waiting for answers, so the saves fall close together and
    // the peer finds its input closed right after them.
    nobody.process.writeLine("read " + a + " " + b + " " + c);
    nobody.process.writeLine("unread " + d);
    nobody.process.closeInput();  // ends at once: the pending notices go out at exit
    // Closing the peer's input leaves its output readable, so the two answers can still be
    // collected.
    EXPECT_EQ(nobody.answer(), "saved");
    EXPECT_EQ(nobody.answer(), "saved");
    EXPECT_EQ(nobody.process.wait(), 0);

    ASSERT_TRUE(runMainLoopUntil([&] { return from(kAlerts).size() >= 2; }));
    ASSERT_NO_FATAL_FAILURE(settle());
    const auto sent = from(kAlerts);
    ASSERT_EQ(sent.size(), 2u);
    // Reads carry 16 and unreads 32. Changes with the same mask share a notice, three identifiers
    // here; a different mask starts a new one.
    EXPECT_EQ(maskOf(sent[0].userInfo), 16);
    EXPECT_EQ(ids(sent[0].userInfo), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(maskOf(sent[1].userInfo), 32);
    EXPECT_EQ(ids(sent[1].userInfo), std::vector<std::string>{d});
    for (const auto& n : sent) EXPECT_EQ(n.userInfo.find(QzEventStoreModifierUserName)->stringOr(), nameOf(kNobody));
    // Here each identifier is a notice of its own, external, naming the program.
    for (const auto& id : {a, b, c}) {
        std::vector<std::string> seen;
        // Each of these events also has a local notice from root's own add, with mask 1, so only
        // those with mask 16 are compared.
        for (const auto* n : localsFor(id))
            if (maskOf(n->userInfo) == 16) seen.push_back(n->name + " " + n->userInfo.find(QzEventStoreModifierApplicationIDKey)->stringOr());
        EXPECT_EQ(seen, std::vector<std::string>{std::string(QzEventStoreChangedExternallyNotification) + " " + kAlerts});
    }
    for (const auto& [id, read] : {std::pair{a, true}, {b, true}, {c, true}, {d, false}})
        EXPECT_EQ(coordinator_->eventWithEventID(id)->isRead(), read) << id;
}

TEST_F(Users, ABlockedAddAnnounces65AndStartsNothingAndAnotherUsersDestinationNeverRunsForRoot) {
    const std::string mine = destination("root app", 0);
    const std::string theirs = destination("nobody app", kNobody);
    platform::Error error;
    // Registered through root's own front and owned by root, which makes it the one destination
    // that may start for root's events.
    ASSERT_TRUE(front_->shouldApplicationAtPath("file://" + mine, 1, &error)) << error.localizedDescription();
    StorePeer& nobody = startPeer(kNobody, kAlerts);
    EXPECT_EQ(nobody.ask("register " + theirs), "registered");

    const std::string open = add("SN-A");
    // The launch has already been recorded when add() returns, so no main loop run is needed
    // before comparing.
    EXPECT_EQ(launches_, (std::vector<Launch>{{mine, open}}));  // uid 65534's program is not run for root

    ASSERT_TRUE(front_->shouldBlock(true, std::string(kLowInk), device("SN-B").get(), &error));
    // Cleared so that the next check sees launches from the blocked add alone, not the one made
    // for SN-A.
    launches_.clear();
    const std::string blocked = add("SN-B");
    EXPECT_TRUE(launches_.empty());
    ASSERT_TRUE(runMainLoopUntil([&] {
        auto sent = from(kAgent);
        return std::any_of(sent.begin(), sent.end(), [&](const auto& n) { return ids(n.userInfo) == std::vector{blocked}; });
    }));
    for (const auto& n : from(kAgent)) {
        // The block covers this class for SN-B only. The SN-A event, added before it, must still
        // carry the plain add mask.
        if (ids(n.userInfo) == std::vector{open}) {
            EXPECT_EQ(maskOf(n.userInfo), 1);
        }
        if (ids(n.userInfo) == std::vector{blocked}) {
            // 65 = 1 + 64: the add and the blocked state travel in one notice, not in two.
            EXPECT_EQ(maskOf(n.userInfo), 65);
        }
    }
    ASSERT_TRUE(nobody.waitForNotices(blocked));
    EXPECT_EQ(nobody.matching(blocked), std::vector<std::string>{"external 65 " + blocked + " " + kAgent + " " + nameOf(0)});
}

TEST_F(Users, BlockingASourcesClassWithThreeEventsGivesThreeBlockedNotices) {
    // Three events with the same source and class, the pair that gets blocked. The next two each
    // share only one half of it: SN-D has the class, the paper jam event has the source. Neither
    // may be touched.
    const std::vector<std::string> covered{add("SN-C"), add("SN-C"), add("SN-C")};
    const std::string otherSource = add("SN-D");
    const std::string otherClass = add("SN-C", "com.orvane.printer.state.devicestatus.paperjam");
    StorePeer& nobody = startPeer(kNobody, kAlerts);
    // The block comes from uid 65534 although root added the events, so it has to take effect
    // across users.
    EXPECT_EQ(nobody.ask(std::string("block SN-C ") + kLowInk), "blocked");
    ASSERT_TRUE(runMainLoopUntil([&] { return from(kAlerts).size() >= 3; }));
    ASSERT_NO_FATAL_FAILURE(settle());
    // The notices may come in any order, so they are compared as a multiset, which unlike a set
    // would still show an event announced twice. Each notice names one event; these are not
    // gathered the way reads are.
    std::multiset<std::string> got;
    for (const auto& n : from(kAlerts)) {
        EXPECT_EQ(maskOf(n.userInfo), 64);
        ASSERT_EQ(ids(n.userInfo).size(), 1u);
        got.insert(ids(n.userInfo)[0]);
    }
    EXPECT_EQ(got, std::multiset<std::string>(covered.begin(), covered.end()));
    for (const auto& id : covered) EXPECT_TRUE(coordinator_->isEventBlocked(*coordinator_->eventWithEventID(id)));
    EXPECT_FALSE(coordinator_->isEventBlocked(*coordinator_->eventWithEventID(otherSource)));
    ASSERT_FALSE(otherClass.empty());
    EXPECT_FALSE(coordinator_->isEventBlocked(*coordinator_->eventWithEventID(otherClass)));
}

// Root's agent judges each sender by its bus uid alone: the notice arrives with the sender's
// uid and that uid's name, whatever user name the sender wrote into it.
TEST_F(Users, NoticesCarryTheSendersBusUidAndAForgedUserFieldChangesNothing) {
    struct Case {
        std::optional<uid_t> uid;  // nullopt: root
        std::string userName;      // what the peer writes as its own ("": its own)
        bool local;
    };
    // Each peer runs as kAgent like the relay, so the uid alone decides. In the first row uid
    // 65534 writes root's name, and the result must still be external, with uid 65534 and that
    // uid's name. In the third, root writes another user's name and stays local.
    const Case cases[] = {
        {kNobody, nameOf(0), false},       // uid 65534 claims root's name
        {kNobody, "", false},
        {std::nullopt, nameOf(kNobody), true},  // root names another user
        {std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userName);
        StorePeer& peer = startPeer(c.uid, kAgent, c.userName);
        const std::string answer = peer.ask("add SN-E " + std::string(kLowInk));
        ASSERT_EQ(answer.rfind("added ", 0), 0u) << answer;
        // Drops the 6 characters of "added "; the rest is the new event's identifier.
        const std::string id = answer.substr(6);
        ASSERT_TRUE(runMainLoopUntil([&] { return !localsFor(id).empty(); }));
        const auto* n = localsFor(id)[0];
        EXPECT_EQ(n->name, c.local ? QzEventStoreChangedNotification : QzEventStoreChangedExternallyNotification);
        const uid_t sender = c.uid.value_or(0);
        ASSERT_NE(n->userInfo.find(QzEventStoreModifierUserIDKey), nullptr);
        EXPECT_EQ(n->userInfo.find(QzEventStoreModifierUserIDKey)->toInt(), static_cast<long long>(sender));
        EXPECT_EQ(n->userInfo.find(QzEventStoreModifierUserName)->stringOr(), nameOf(sender));
    }
}

TEST_F(Users, TwoUsersSavingOneEventAHundredTimesEndAtTheVersionOfTheirSuccesses) {
    const std::string id = add("SN-R");
    // The version before either peer saves, so the final check counts only their saves.
    const auto before = coordinator_->eventWithEventID(id)->versionNumber();
    StorePeer& rootPeer = startPeer(std::nullopt, kAlerts);
    StorePeer& nobody = startPeer(kNobody, kAlerts);
    // Both peers get their command before either answer is read; waiting for the first would let
    // the two runs follow each other instead of competing.
    rootPeer.process.writeLine("bump " + id + " 100");
    nobody.process.writeLine("bump " + id + " 100");
    std::istringstream r(rootPeer.answer(120)), n(nobody.answer(120));
    std::string word;
    int rootDone = 0, nobodyDone = 0, rootRefetched = 0, nobodyRefetched = 0;
    // The answer reads "bumped", then the successful saves, then the times the event had to be
    // fetched again. The last number depends on timing, so it appears only in the failure message.
    r >> word >> rootDone >> rootRefetched;
    EXPECT_EQ(word, "bumped");
    n >> word >> nobodyDone >> nobodyRefetched;
    EXPECT_EQ(word, "bumped");
    EXPECT_EQ(rootDone, 100);
    EXPECT_EQ(nobodyDone, 100);
    // No save overwrote another: every success is one version.
    EXPECT_EQ(coordinator_->eventWithEventID(id)->versionNumber(), before + rootDone + nobodyDone)
        << "refetches: " << rootRefetched << " and " << nobodyRefetched;
}

TEST_F(Users, FirstUsesOfNewClassesByTwoUsersMakeOneGenericRowEach) {
    StorePeer& rootPeer = startPeer(std::nullopt, kAlerts);
    StorePeer& nobody = startPeer(kNobody, kAlerts);
    constexpr int kClasses = 20;
    // Both peers get the same new class at nearly the same time, so either may be first to create
    // its row. All the lines are written before any answer is read, which keeps the two competing
    // over the whole run.
    for (int i = 0; i < kClasses; ++i) {
        const std::string line = "add SN-F com.orvane.test.fresh.class" + std::to_string(i);
        rootPeer.process.writeLine(line);
        nobody.process.writeLine(line);
    }
    for (int i = 0; i < kClasses; ++i) {
        EXPECT_EQ(rootPeer.answer().rfind("added ", 0), 0u);
        EXPECT_EQ(nobody.answer().rfind("added ", 0), 0u);
    }
    // Both users' adds must survive: 2 * 20 = 40 events, but only 20 generic class rows, one for
    // each class. A generic row is one without a source.
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent WHERE eventSourceID = 'SN-F'"), 2 * kClasses);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEventClass WHERE sourceID IS NULL AND "
                       "eventClassID LIKE 'com.orvane.test.fresh.class%'"),
              kClasses);
    // Looks at the generic rows of all classes, the seeded ones included, and counts those present
    // more than once.
    EXPECT_EQ(queryInt("SELECT count(*) FROM (SELECT eventClassID FROM QzEventClass WHERE sourceID IS NULL "
                       "GROUP BY eventClassID HAVING count(*) > 1)"),
              0);
}

TEST_F(Users, CreateOverGarbageReplacesTheFilesAnnouncesItAndTheOtherUsersPeerReopens) {
    const std::string before = add("SN-G");
    StorePeer& nobody = startPeer(kNobody, kAlerts);
    // Makes the peer read the old store first, so the later "count 0" shows that it moved from
    // that file to the new one.
    EXPECT_EQ(nobody.ask("count"), "count 1");
    {
        // The inner block closes the stream, so the garbage is written out before recovery looks
        // at the file. The 8192 letters leave no database header.
        std::ofstream garbage(accessor_->storePath(), std::ios::binary | std::ios::trunc);
        garbage << std::string(8192, 'G');
    }
    // Emptied so that the wait below cannot be met by a file notice received earlier.
    fileBus_.clear();
    QzESRecoveryEnvironment env;
    env.accessor = accessor_;
    struct NoAdministrator : QzAdministratorRunner {
        int calls = 0;
        // Counts the call and returns a failing status, so a recovery that leaned on the
        // administrator would not pass unnoticed.
        int run(std::string_view) override { return ++calls, 126; }
    };
    auto admin = std::make_shared<NoAdministrator>();
    env.administrator = admin;
    platform::Error error = QzESErrorWithCode(QzESErrorStoreCorrupted, env);
    ASSERT_TRUE(error.recoveryAttempter());
    // Choice 1 is the one that recreates the store.
    ASSERT_TRUE(error.recoveryAttempter()->attemptRecovery(error, 1));
    EXPECT_EQ(admin->calls, 0);  // root removes the files itself

    // A database again (the file format's 16-byte header), open to every user.
    std::ifstream in(accessor_->storePath(), std::ios::binary);
    std::string header(16, '\0');
    in.read(header.data(), 16);
    // The literal has 15 characters, and the length of 16 takes in its terminating zero, which is
    // part of the header.
    EXPECT_EQ(header, std::string("SQLite format 3", 16));
    struct stat now {};
    ASSERT_EQ(::stat(accessor_->storePath().c_str(), &now), 0);
    // The mask drops the file type bits. Every user needs both read and write access for the peer
    // to go on using the store.
    EXPECT_EQ(now.st_mode & 0777, 0666u);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 0);
    EXPECT_GT(queryInt("SELECT count(*) FROM QzEventClass WHERE sourceID IS NULL"), 0);  // seeded
    ASSERT_TRUE(runMainLoopUntil([&] { return !fileBus_.empty(); }));
    EXPECT_EQ(fileBus_[0].object, kAgent);

    // The other user's front hears it and works on the new file.
    ASSERT_TRUE(nobody.waitForNotices("4096"));
    // The peer reports the replacement as mask 4096, with "-" for identifier and application since
    // no single event changed. Only the user, root, is named.
    EXPECT_EQ(nobody.matching("4096"), std::vector<std::string>{"external 4096 - - " + nameOf(0)});
    EXPECT_EQ(nobody.ask("count"), "count 0");
    const std::string answer = nobody.ask(std::string("add SN-G ") + kLowInk);
    ASSERT_EQ(answer.rfind("added ", 0), 0u) << answer;
    // Read from the file at the store path, so the row is there only if the peer wrote to the new
    // file and not to one it still had open.
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent WHERE eventID = '" + answer.substr(6) + "'"), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent WHERE eventID = '" + before + "'"), 0);
}
