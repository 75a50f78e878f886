// Status events: predicates, equality and the "com.qz." reason filter.
#include "raster-filter/process/ARDStatusEvent.h"

#include <gtest/gtest.h>

#include "outside/driver-core/ComOrvaneATLPPDFile.h"
#include "outside/driver-core/TLCSNames.h"

namespace {

// Builds status events from attribute dictionaries and checks what is derived from them. The
// jobState string decides the four job predicates, the whole dictionary decides equality and hash,
// and the IPPReasons array is filtered against a PPD file. The events need no device or reporter,
// only the two PPD files of the last test.
TEST(StatusEvent, JobEffectPredicatesFollowTheJobState) {
    struct Case {
        std::string_view jobState;
        bool blocks, cancels, aborts, completes;
    } cases[] = {
        {kTLCSJobStateBlocked, true, false, false, false}, {kTLCSJobStateCanceled, false, true, false, false},
        {kTLCSJobStateAborted, false, false, true, false}, {kTLCSJobStateCompleted, false, false, false, true},
        {kTLCSJobStateRunning, false, false, false, false}, {"", false, false, false, false},
    };
    // Each state may set only its own predicate. A running job and an empty state set none, so an
    // unaffected job is never blocked or ended.
    for (const Case& c : cases) {
        auto e = ARDStatusEvent::eventWithAttributes({{"jobState", std::string(c.jobState)}});
        EXPECT_EQ(e->blocksJob(), c.blocks) << c.jobState;
        EXPECT_EQ(e->cancelsJob(), c.cancels) << c.jobState;
        EXPECT_EQ(e->abortsJob(), c.aborts) << c.jobState;
        EXPECT_EQ(e->completesJob(), c.completes) << c.jobState;
    }
    // Missing attributes must read as zero, false or empty, so an event can be built from a
    // partial dictionary.
    auto empty = ARDStatusEvent::eventWithAttributes({});
    EXPECT_EQ(empty->severityLevel(), 0u);
    EXPECT_FALSE(empty->representsFilterState() || empty->isPermanent() || empty->blocksJob());
    EXPECT_TRUE(empty->IPPReasonCodeNames().empty() && empty->message().empty());
}

TEST(StatusEvent, EventsFromEqualDictionariesAreEqual) {
    auto a = ARDStatusEvent::eventWithAttributes({{"severityLevel", 2}, {"IPPReasons", platform::Array{"media-empty-error"}}});
    // Has the same entries as the first event in another order, which must affect neither equality
    // nor the hash.
    auto b = ARDStatusEvent::eventWithAttributes({{"IPPReasons", platform::Array{"media-empty-error"}}, {"severityLevel", 2}});
    auto c = ARDStatusEvent::eventWithAttributes({{"severityLevel", 3}, {"IPPReasons", platform::Array{"media-empty-error"}}});
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(*a == *c);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(a->description().rfind("ARDStatusEvent ", 0), 0u);
}

TEST(StatusEvent, MakerReasonsNeedThePPDAndOnlyKeywordsPass) {
    auto plain = ComOrvaneATLPPDFile::PPDFileWithPath(std::string(TEST_DATA_DIR) + "/ppd/QX90-plain.ppd");
    auto localized = ComOrvaneATLPPDFile::PPDFileWithPath(std::string(TEST_DATA_DIR) + "/ppd/QX90-reasons.ppd");
    ASSERT_TRUE(plain && localized);
    // The list mixes a standard reason, maker reasons and two malformed strings. The one with a
    // line break would, if printed, put a forged STATE line on its own row of the output, and the
    // one with a leading dash isn't a keyword either.
    auto event = ARDStatusEvent::eventWithAttributes(
        {{"IPPReasons", platform::Array{"com.qz.hardware-failure-error", "media-jam-error", "com.qz.pen-missing-error",
                                        "Bad Reason\nSTATE: + x", "-leading-dash", "com.qz.pen-alignment-needed-warning"}}});
    EXPECT_EQ(event->supportedIPPReasonCodeNamesForPPDFile(plain.get()), std::vector<std::string>{"media-jam-error"});
    // Without a PPD nothing can vouch for a maker reason, so the result equals that of the plain
    // PPD.
    EXPECT_EQ(event->supportedIPPReasonCodeNamesForPPDFile(nullptr), std::vector<std::string>{"media-jam-error"});
    // The reasons that pass keep their order from the event. The pen-missing reason is dropped
    // even here, so the prefix alone doesn't admit a reason.
    EXPECT_EQ(event->supportedIPPReasonCodeNamesForPPDFile(localized.get()),
              (std::vector<std::string>{"com.qz.hardware-failure-error", "media-jam-error",
                                        "com.qz.pen-alignment-needed-warning"}));
}

}  // namespace
