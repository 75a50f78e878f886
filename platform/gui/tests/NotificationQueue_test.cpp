// labels: gui
// Idle notices: coalesced while they wait, posted from Qt's idle turn, held under modal panels.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/gui/NotificationQueue.h"
#include "platform/gui/testing/EventWait.h"

using namespace platform;
using namespace platform::gui;
using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;

namespace {

// The tests put notifications on the shared default queue and record what observers at the default
// center receive once Qt's event loop turns. The table test checks which posts merge under each
// coalescing mask; the others check waiting under a modal dialog, order against pending events,
// and the delivering thread. Because queue and center are shared, a test waits for its notices to
// go out before it ends, or they could reach the next one. These two integers serve only as
// distinct sender addresses, and their values are not read.
int senderA, senderB;

struct Post {
    const char* name;
    const void* sender;
};

struct Case {
    const char* label;
    std::vector<Post> posts;
    unsigned mask;
    PostingStyle style;
    std::vector<std::string> delivered;  // "name/sender" in order
};

// Any sender other than the two, null included, is written as "/-".
std::string key(const std::string& name, const void* sender) {
    return name + (sender == &senderA ? "/A" : sender == &senderB ? "/B" : "/-");
}

// The latest of several matching posts survives, at its own place in the queue. One, Two, One
// therefore gives Two, One: the third post removes the first and goes to the end. With only the
// sender compared, M from A replaces N from A, while M from B stays.
const Case kCases[] = {
    {"three of one name give one", {{"IncompatibleTasks", &senderA}, {"IncompatibleTasks", &senderB}, {"IncompatibleTasks", nullptr}},
     kCoalescingOnName, PostingStyle::WhenIdle, {"IncompatibleTasks/-"}},
    {"two names give two", {{"One", &senderA}, {"Two", &senderA}, {"One", &senderA}},
     kCoalescingOnName, PostingStyle::WhenIdle, {"Two/A", "One/A"}},
    {"name and sender keep other senders", {{"N", &senderA}, {"N", &senderB}, {"N", &senderA}},
     kCoalescingOnName | kCoalescingOnSender, PostingStyle::WhenIdle, {"N/B", "N/A"}},
    {"by sender only", {{"N", &senderA}, {"M", &senderA}, {"M", &senderB}},
     kCoalescingOnSender, PostingStyle::WhenIdle, {"M/A", "M/B"}},
    {"no coalescing keeps all", {{"N", &senderA}, {"N", &senderA}},
     kNoCoalescing, PostingStyle::WhenIdle, {"N/A", "N/A"}},
    {"as soon as possible, coalesced", {{"N", &senderA}, {"N", &senderA}},
     kCoalescingOnName, PostingStyle::ASAP, {"N/A"}},
};

TEST(NotificationQueue, PostsBeforeTheFlushAreCoalesced) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> got;
        // The empty name and null sender leave the observer unfiltered, so it sees all the names
        // used in the table.
        auto observer = NotificationCenter::defaultCenter().addObserver(
            "", nullptr, [&](const Notification& n) { got.push_back(key(n.name, n.sender)); });
        for (const auto& p : c.posts) {
            Notification n;
            n.name = p.name;
            n.sender = p.sender;
            NotificationQueue::defaultQueue().enqueue(n, c.style, c.mask);
        }
        // Enqueueing must not deliver from inside the call, not even with the ASAP style.
        EXPECT_TRUE(got.empty()) << "posted before the loop turned";
        EXPECT_TRUE(waitUntil([&] { return NotificationQueue::defaultQueue().pendingCount() == 0; }));
        // Lets a surplus delivery arrive before the comparison, which would otherwise miss it.
        spinFor(0.02);
        EXPECT_EQ(got, c.delivered);
    }
}

TEST(NotificationQueue, AnIdlePostUnderAModalDialogWaitsUntilItCloses) {
    int delivered = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(
        "IncompatibleTasks", nullptr, [&](const Notification&) { ++delivered; });
    QDialog dialog;
    // The -1 shows that the sample was never taken, so a closing timer that did not run cannot
    // pass for zero deliveries.
    int deliveredWhileUp = -1;
    // Runs inside the dialog's own event loop, so the notice is queued while the dialog is up. The
    // sample at 250 ms leaves it about 230 ms in which it could wrongly go out.
    QTimer::singleShot(20, &dialog, [&] {
        Notification n;
        n.name = "IncompatibleTasks";
        NotificationQueue::defaultQueue().enqueue(n, PostingStyle::WhenIdle, kCoalescingOnName);
    });
    QTimer::singleShot(250, &dialog, [&] {
        deliveredWhileUp = delivered;
        dialog.done(0);
    });
    dialog.exec();
    EXPECT_EQ(deliveredWhileUp, 0);
    // The held notice must not be lost: it goes out once the dialog has closed.
    EXPECT_TRUE(waitUntil([&] { return delivered == 1; }, 3.0));
    spinFor(0.05);
    EXPECT_EQ(delivered, 1);
}

TEST(NotificationQueue, IdlePostsGoOutAfterTheEventsAlreadyPending) {
    std::vector<std::string> order;
    auto observer = NotificationCenter::defaultCenter().addObserver(
        "Idle", nullptr, [&](const Notification&) { order.push_back("notice"); });
    Notification n;
    n.name = "Idle";
    NotificationQueue::defaultQueue().enqueue(n, PostingStyle::WhenIdle, kCoalescingOnName);
    // The event is queued after the notice and still has to arrive first, since an idle post lets
    // events that are already waiting go ahead.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { order.push_back("event"); }, Qt::QueuedConnection);
    EXPECT_TRUE(waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"event", "notice"}));
}

TEST(NotificationQueue, NoticesQueuedOnAnotherThreadGoOutOnTheMainThread) {
    for (PostingStyle style : {PostingStyle::WhenIdle, PostingStyle::ASAP}) {
        std::vector<std::thread::id> threads;
        auto observer = NotificationCenter::defaultCenter().addObserver(
            "FromWorker", nullptr, [&](const Notification&) { threads.push_back(std::this_thread::get_id()); });
        std::thread worker([style] {
            Notification n;
            n.name = "FromWorker";
            NotificationQueue::defaultQueue().enqueue(n, style, kCoalescingOnName);
        });
        // The worker runs no event loop and has ended before the main loop turns, so delivery
        // cannot depend on the posting thread.
        worker.join();
        EXPECT_TRUE(waitUntil([&] { return !threads.empty(); }));
        spinFor(0.02);
        // Comparing the whole list checks two things at once: exactly one delivery, and that it
        // came on the thread running the test.
        EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    }
}

}  // namespace
