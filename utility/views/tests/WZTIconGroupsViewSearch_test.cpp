// labels: gui
// The icon grid's search: matches, precise matches, the animations and what opens.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/foundation/TestClock.h"
#include "platform/gui/testing/EventWait.h"
#include "utility/views/WZTIconGroupsView.h"
#include "ViewsTestSupport.h"

using viewstest::item;

namespace {

struct Recorder : WZTIconGroupsViewDelegate {
    std::vector<std::string> opened;
    void iconGroupsView(WZTIconGroupsView&, const std::shared_ptr<WZTIconGroupsViewItem>& i) override {
        opened.push_back(i->name());
    }
};

class GridSearch : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the bundle exists before the view
    // and outlasts it, while the recorder goes first.
    viewstest::ResourceBundle resources;
    WZTIconGroupsView view;
    Recorder recorder;
    GridSearch() {
        view.resize(400, 10);
        view.setDelegate(&recorder);
        view.setItems({item("Printer", "A", {"printer", "Printer Status"}), item("Colour", "A", {"Color printing"}),
                       item("Express", "B", {"express"}), item("Network", "B", {"network"})});
    }
    // The recorder is already gone when the view's destructor runs, so the view lets go of it
    // here.
    ~GridSearch() override { view.setDelegate(nullptr); }
    // A second ahead is well past the 0.3 s run, so the animation ends without waiting.
    void finishAnimation() { view.advanceAnimation(platform::Clock::now() + std::chrono::seconds(1)); }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(GridSearch, MatchesIgnoreCaseAnywhereAndAnswerEachKeywordOnce) {
    auto answer = view.searchKeyword("PR");
    ASSERT_TRUE(answer);
    // Four keywords but three cells: Printer matches through two of its keywords.
    EXPECT_EQ(sorted(*answer), sorted({"printer", "Printer Status", "Color printing", "express"}));
    EXPECT_EQ(view.cellsFound().size(), 3u);
    EXPECT_TRUE(view.preciseMatches().empty());
    EXPECT_TRUE(view.isShowingSearch());
    // highlightTasksForString picks the exact (case-sensitive) keyword's cells.
    view.highlightTasksForString("express");
    ASSERT_EQ(view.preciseMatches().size(), 1u);
    view.goToHighlightedSelection();
    EXPECT_EQ(recorder.opened, std::vector<std::string>{"Express"});
    // The keyword is "express", so the capital letter finds nothing and the earlier precise match
    // is dropped.
    view.highlightTasksForString("Express");
    EXPECT_TRUE(view.preciseMatches().empty());
}

TEST_F(GridSearch, OneFindIsThePreciseMatchAtOnceAndReturnOpensIt) {
    ASSERT_TRUE(view.searchKeyword("netw"));
    ASSERT_EQ(view.preciseMatches().size(), 1u);
    view.highlightTasksForString("something else");  // one find: nothing changes
    ASSERT_EQ(view.preciseMatches().size(), 1u);
    view.goToHighlightedSelection();
    // Opening does not wait for the fade, which has not advanced yet.
    EXPECT_EQ(view.animationPhase(), 0.0);
    EXPECT_EQ(recorder.opened, std::vector<std::string>{"Network"});
}

TEST_F(GridSearch, NoFindDimsEverythingAndAnswersAnEmptyArray) {
    auto answer = view.searchKeyword("zzz");
    // An answer that is present but empty means a search without finds; no answer at all means the
    // search was ended.
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
    EXPECT_TRUE(view.cellsFound().empty());
    EXPECT_TRUE(view.isShowingSearch());
    finishAnimation();
    EXPECT_EQ(view.animationPhase(), 1.0);
    view.goToHighlightedSelection();
    EXPECT_TRUE(recorder.opened.empty());
}

TEST_F(GridSearch, AnimationsRunThreeTenthsOfASecond) {
    // Read before the search starts, so the phase comes out slightly under 150 / 300 = 0.5; the
    // tolerance of 0.05 allows 15 ms of delay.
    const auto start = platform::Clock::now();
    view.searchKeyword("pr");
    ASSERT_TRUE(view.isAnimating());
    EXPECT_EQ(view.animationPhase(), 0.0);
    view.advanceAnimation(start + std::chrono::milliseconds(150));
    EXPECT_NEAR(view.animationPhase(), 0.5, 0.05);
    view.searchKeyword("pri");  // shown already: new matches, no new animation
    EXPECT_FALSE(view.isAnimating());
    EXPECT_EQ(view.animationPhase(), 1.0);

    const auto end = platform::Clock::now();
    EXPECT_FALSE(view.searchKeyword(""));
    view.advanceAnimation(end + std::chrono::milliseconds(150));
    EXPECT_NEAR(view.animationPhase(), 0.5, 0.05);
    // The search counts as shown until the fade out has ended, not just until the text is emptied.
    EXPECT_TRUE(view.isShowingSearch());
    // The 10 ms beyond 300 cover the time between reading end and the start of the fade.
    view.advanceAnimation(end + std::chrono::milliseconds(310));
    EXPECT_FALSE(view.isAnimating());
    EXPECT_FALSE(view.isShowingSearch());
    EXPECT_TRUE(view.cellsFound().empty());
    EXPECT_EQ(view.animationPhase(), 0.0);
}

TEST_F(GridSearch, EmptySearchWhileNothingShowsStillRunsTheEndOnTheMainLoop) {
    platform::TestClock::ScopedScale fast(0.2);
    EXPECT_FALSE(view.searchKeyword(""));
    EXPECT_TRUE(view.isAnimating());
    // The end run starts from the full phase even though nothing was dimmed before.
    EXPECT_EQ(view.animationPhase(), 1.0);
    // advanceAnimation() is not called here: the event loop has to drive the run to its end.
    EXPECT_TRUE(platform::gui::testing::waitUntil([&] { return !view.isAnimating(); }, 5.0));
    EXPECT_FALSE(view.isShowingSearch());
    EXPECT_EQ(view.animationPhase(), 0.0);
}

TEST_F(GridSearch, AfterASingleFindAnEmptySearchStillOpensIt) {
    view.searchKeyword("expr");
    // The empty search ends the display but leaves the precise match, which
    // goToHighlightedSelection() can still open.
    view.searchKeyword("");
    finishAnimation();
    view.goToHighlightedSelection();
    EXPECT_EQ(recorder.opened, std::vector<std::string>{"Express"});
}

TEST_F(GridSearch, AfterNewItemsNothingOfTheOldListOpens) {
    view.searchKeyword("expr");
    // Name, band and keyword equal those of the earlier match, but the object is new, so the match
    // must not be carried over by its text.
    view.setItems({item("Express", "B", {"express"})});  // a list of another device
    EXPECT_FALSE(view.isShowingSearch());
    EXPECT_FALSE(view.isAnimating());
    view.goToHighlightedSelection();
    EXPECT_TRUE(recorder.opened.empty());
}

}  // namespace
