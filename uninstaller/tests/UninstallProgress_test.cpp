// The uninstall page's stage bookkeeping, the regular-expression additions and line cutting.
#include "UninstallProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LineBuffer.h"
#include "RegularExpressionAdditions.h"

namespace {

// Puts a logger's line head before the report. The patterns are searched anywhere in the line, so
// the timestamp and process number don't matter.
QString info(const char* report) {
    return QStringLiteral("I, [2026-12-27T07:35:47.123456 #4242]  INFO -- : ") + QString::fromUtf8(report);
}

}  // namespace

// The steps share one object, so their order matters. The total is 10 + 30 = 40; 5 items give
// 12.5, cut to 12, and the END counts all 10 items of FILES in place of those 5, giving 25. The
// 300 items reported for FOLDERS would make 775 percent and are held at 100.
TEST(UninstallProgressTest, StagesDrivePercentsWithTheirClamps) {
    UninstallProgress p;
    const struct {
        QString line;
        UninstallProgress::Report report;
        std::int64_t percent;
    } steps[] = {
        {info("PREFLIGHT: FILES: 10"), UninstallProgress::Report::Preflight, 0},
        {info("PREFLIGHT: FOLDERS: 30"), UninstallProgress::Report::Preflight, 0},
        {info("EXECUTE: FILES: START"), UninstallProgress::Report::StageStarted, 0},
        {info("EXECUTE: FILES: 5"), UninstallProgress::Report::StageItems, 12},
        {info("EXECUTE: FILES: END"), UninstallProgress::Report::StageEnded, 25},
        {info("EXECUTE: FOLDERS: START"), UninstallProgress::Report::StageStarted, 25},
        {info("EXECUTE: FOLDERS: 300"), UninstallProgress::Report::StageItems, 100},
        {info("KEPT: /usr/share/orvane: not empty"), UninstallProgress::Report::Other, 100},
        {QStringLiteral("DONE"), UninstallProgress::Report::Other, 100},
    };
    for (const auto& s : steps) {
        // The report has to be handled before the percentage is read, since each expected value is
        // the state after its line.
        EXPECT_EQ(p.handleProgressReport(s.line), s.report) << s.line.toStdString();
        EXPECT_EQ(p.progressPercentsComplete(), s.percent) << s.line.toStdString();
    }
    // The name comes from the last START; later item counts and other output leave it alone.
    EXPECT_EQ(p.startedStage(), QStringLiteral("FOLDERS"));
    EXPECT_EQ(p.progressTotalStagesComplete(), 40);
    EXPECT_EQ(p.itemCountForStage(QStringLiteral("FILES")), 10);
    // After a reset there is no total, and the percentage must be 0 rather than a division by
    // zero.
    p.reset();
    EXPECT_EQ(p.progressPercentsComplete(), 0);
    EXPECT_EQ(p.itemCountForStage(QStringLiteral("FILES")), 0);
}

// A stage name may be empty, and a missing count reads as 0. A trailing CR, lower-case letters, a
// minus sign or a digit outside ASCII break the pattern and make the line other output. A number
// too large for 64 bits still matches as a preflight line but counts 0.
TEST(UninstallProgressTest, LinesAndCountsAsTheyCome) {
    const struct {
        QString line;
        UninstallProgress::Report report;
        std::int64_t total;  // after the line, from an empty table
    } cases[] = {
        {QStringLiteral("INFO -- : PREFLIGHT: FILES: "), UninstallProgress::Report::Preflight, 0},
        {QStringLiteral("INFO -- : PREFLIGHT: FILES: 7"), UninstallProgress::Report::Preflight, 7},
        {QStringLiteral("anything before INFO -- : PREFLIGHT: FILES: 7"), UninstallProgress::Report::Preflight, 7},
        {QStringLiteral("INFO -- : PREFLIGHT: : 7"), UninstallProgress::Report::Preflight, 7},
        {QStringLiteral("INFO -- : PREFLIGHT: FILES: 7\r"), UninstallProgress::Report::Other, 0},
        {QStringLiteral("INFO -- : PREFLIGHT: files: 7"), UninstallProgress::Report::Other, 0},
        {QStringLiteral("INFO -- : PREFLIGHT: FILES: -7"), UninstallProgress::Report::Other, 0},
        {QStringLiteral("INFO -- : PREFLIGHT: FILES: 99999999999999999999999"), UninstallProgress::Report::Preflight, 0},
        {QStringLiteral("INFO -- : PREFLIGHT: FILES: ٣"), UninstallProgress::Report::Other, 0},
        {QStringLiteral("ERROR -- : PREFLIGHT: FILES: 7"), UninstallProgress::Report::Other, 0},
        {QStringLiteral("INFO -- : EXECUTE: FILES: START"), UninstallProgress::Report::StageStarted, 0},
        {QStringLiteral("INFO -- : EXECUTE: FILES: END"), UninstallProgress::Report::StageEnded, 0},
        {QStringLiteral("INFO -- : EXECUTE: FILES: "), UninstallProgress::Report::StageItems, 0},
        {QStringLiteral(""), UninstallProgress::Report::Other, 0},
    };
    for (const auto& c : cases) {
        // A new object for each case, so the total comes from this one line.
        UninstallProgress p;
        EXPECT_EQ(p.handleProgressReport(c.line), c.report) << c.line.toStdString();
        EXPECT_EQ(p.progressTotalStagesComplete(), c.total) << c.line.toStdString();
    }
    // Huge counts saturate instead of overflowing.
    UninstallProgress p;
    // 9223372036854775807 is the largest 64-bit signed value, so adding anything to it, or
    // multiplying it by 100 for the percentage, would overflow in plain arithmetic.
    for (int i = 0; i < 3; ++i) p.handleProgressReport(info("PREFLIGHT: FILES: 9223372036854775807"));
    p.handleProgressReport(info("EXECUTE: FILES: END"));
    // The second END for the same stage must neither overflow the completed count nor push the
    // result over 100.
    p.handleProgressReport(info("EXECUTE: FILES: END"));
    EXPECT_EQ(p.progressPercentsComplete(), 100);
}

TEST(RegularExpressionAdditionsTest, MatchGivesEveryRangeAndPlaceholders) {
    const QRegularExpression e(QStringLiteral("(a)(x)?(b)"));
    EXPECT_FALSE(match(e, QStringLiteral("zzz")));
    const auto m = match(e, QStringLiteral("--ab--"));
    ASSERT_TRUE(m);
    // The whole match and three groups make four entries. The group that took no part keeps its
    // place, so the indexes after it don't shift.
    ASSERT_EQ(m->size(), 4u);
    EXPECT_EQ(nullableObjectAtIndex(*m, 0), QStringLiteral("ab"));
    EXPECT_EQ(nullableObjectAtIndex(*m, 1), QStringLiteral("a"));
    // nullopt stands for a group that didn't match, and further down also for an index past the
    // end, so callers needn't check the size first.
    EXPECT_EQ(nullableObjectAtIndex(*m, 2), std::nullopt);
    EXPECT_EQ(nullableObjectAtIndex(*m, 3), QStringLiteral("b"));
    EXPECT_EQ(nullableObjectAtIndex(*m, 4), std::nullopt);
}

TEST(LineBufferTest, CutsDecodesAndBoundsLines) {
    // The input with a NUL is built with an explicit length, because a string made from the bare
    // literal would end at the NUL. Lines are cut by LF alone, so CR and NUL stay part of them.
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;  // "<end>" marks what finish() gave
    } cases[] = {
        {"three lines", {"one\ntwo\nDONE\n"}, {"one", "two", "DONE"}},
        {"split across reads", {"o", "ne\ntw", "o\n"}, {"one", "two"}},
        {"CR kept", {"one\r\n"}, {"one\r"}},
        {"last bytes", {"one\ntail"}, {"one", "<end>tail"}},
        {"undecodable dropped", {"bad\xff\xfe\nnext\n"}, {"next"}},
        {"overlong UTF-8 dropped", {"\xc0\xaf\nok\n"}, {"ok"}},
        {"surrogate dropped", {"\xed\xa0\x80\nok\n"}, {"ok"}},
        {"UTF-8 kept", {"\xc3\xa9t\xc3\xa9\n"}, {"\xc3\xa9t\xc3\xa9"}},
        {"undecodable tail dropped", {"one\n\xff"}, {"one"}},
        {"empty lines", {"\n\n"}, {"", ""}},
        {"NUL inside", {std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases) {
        LineBuffer b;
        std::vector<std::string> got;
        for (const auto& chunk : c.chunks) {
            // Lines are taken out after each chunk, as a reader would do. "o" alone gives none,
            // "ne\ntw" completes "one" and keeps "tw", and "o\n" completes "two".
            b.append(chunk.data(), chunk.size());
            while (auto l = b.nextLine()) got.push_back(l->toStdString());
        }
        // finish() hands out the bytes left after the last LF. It gives nothing when none are left
        // or when they can't be decoded.
        if (auto rest = b.finish()) got.push_back("<end>" + rest->toStdString());
        EXPECT_EQ(got, c.lines) << c.name;
    }

    // A line that never ends is dropped whole, the buffer stays bounded and the next line is read.
    LineBuffer b;
    const std::string block(4096, 'x');
    // 64 blocks of 4096 bytes make 262144 bytes without one LF, more than the buffer agrees to
    // hold for a line.
    for (int i = 0; i < 64; ++i) b.append(block.data(), block.size());
    EXPECT_FALSE(b.nextLine());
    // The first LF ends the overlong line, so the text before it is dropped as well, though it
    // would be short enough by itself. Reading resumes at "after"; the 25 is the length of the
    // literal.
    b.append("still the long one\nafter\n", 25);
    EXPECT_EQ(b.nextLine(), QStringLiteral("after"));
    EXPECT_FALSE(b.nextLine());
    // Nothing may be left of the dropped line at the end either.
    EXPECT_FALSE(b.finish());
}
