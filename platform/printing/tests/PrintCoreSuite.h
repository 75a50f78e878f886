// The printing layer's cases, run against a print system environment (a private cupsd,
// or the fake print system). Env provides static setUp() (false to skip), queue() and
// info(): the QX90 queue and its "printer-info".
#pragma once

#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <fstream>
#include <cstdlib>
#include <string_view>
#include <sstream>
#include <string>
#include <vector>

#include "platform/printing/PrintCore.h"

// The PageSize choices of a PPD, read from its lines: name and [width height].
struct PageSizeLine {
    // The choice's keyword, without the translation that may follow a slash.
    std::string name;
    double width, height;
};
// Reads the file without the CUPS parser, so the paper test has an independent list to compare
// with. A line *PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice" gives A4, 595 and 842.
// Choices keep their file order, and a file that cannot be opened gives an empty list.
inline std::vector<PageSizeLine> pageSizesOfPPD(const std::string& path) {
    std::ifstream in(path);
    std::vector<PageSizeLine> out;
    std::string text;
    // The blank ends the keyword, so the choice's name starts right after these 10 characters.
    constexpr std::string_view kOption = "*PageSize ";
    while (std::getline(in, text)) {
        if (text.compare(0, kOption.size(), kOption) != 0) continue;
        const std::size_t end = text.find_first_of("/:", kOption.size());
        // The search starts past the option keyword, so it finds the PageSize[ inside the
        // PostScript value.
        const std::size_t dims = text.find("PageSize[", kOption.size());
        if (end == std::string::npos || dims == std::string::npos) continue;
        char* next = nullptr;
        // The 9 skips "PageSize[". strtod leaves next just after the width, and the height is read
        // from there; strtod skips the blank between them.
        const double w = std::strtod(text.c_str() + dims + 9, &next);
        const double h = std::strtod(next, nullptr);
        out.push_back({text.substr(kOption.size(), end - kOption.size()), w, h});
    }
    return out;
}

// Env::setUp runs once per environment, and its result decides whether the tests run or are
// skipped. Each test then gets its own handle to the queue. ready_ is a static of a template, so
// each Env has a separate one.
template <class Env>
class PrintCoreSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ready_ = Env::setUp(); }
    // This runs after a failed setUp too, so Env::tearDown must cope with an environment that is
    // only partly built.
    static void TearDownTestSuite() { Env::tearDown(); }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << Env::why();
        printer_ = PMPrinterCreateFromPrinterID(Env::queue());
        ASSERT_NE(printer_, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed SetUp, when printer_ is still null. A test
        // that releases the handle itself must set it to null.
        if (printer_) PMRelease(printer_);
    }
    static inline bool ready_ = false;
    PMPrinter printer_ = nullptr;
};
// The cases are only declared here; a test source runs them by instantiating the suite with an
// Env.
TYPED_TEST_SUITE_P(PrintCoreSuite);

TYPED_TEST_P(PrintCoreSuite, ListsTheQueueWithItsIDAndInfo) {
    std::vector<PMPrinter> printers;
    ASSERT_EQ(PMServerCreatePrinterList(&printers), kPMNoError);
    bool found = false;
    for (PMPrinter p : printers) {
        if (PMPrinterGetID(p) == TypeParam::queue()) {
            found = true;
            EXPECT_EQ(PMPrinterGetName(p), TypeParam::info());
            EXPECT_FALSE(PMPrinterIsRemote(p));
        }
        // The list hands over a reference to each printer, so those that do not match are released
        // too.
        PMRelease(p);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(PMPrinterCreateFromPrinterID("no such queue"), nullptr);
    EXPECT_EQ(PMPrinterCreateFromPrinterID(""), nullptr);
}

TYPED_TEST_P(PrintCoreSuite, PPDOfTheQueueOpens) {
    std::string url;
    EXPECT_EQ(PMPrinterCopyDescriptionURL(this->printer_, "other", &url), kPMInvalidParameter);
    ASSERT_EQ(PMPrinterCopyDescriptionURL(this->printer_, kPMPPDDescriptionType, &url), kPMNoError);
    ASSERT_EQ(url.rfind("file:///", 0), 0u) << url;
    ppd_file_t* ppd = ppdOpenFile(url.substr(7).c_str());
    ASSERT_NE(ppd, nullptr);
    EXPECT_STREQ(ppd->modelname, "Orvane QX90");
    ppdClose(ppd);
    // Asking again answers the same current copy.
    std::string again;
    ASSERT_EQ(PMPrinterCopyDescriptionURL(this->printer_, kPMPPDDescriptionType, &again), kPMNoError);
    EXPECT_EQ(again, url);
}

TYPED_TEST_P(PrintCoreSuite, PaperListIsThePageSizeOption) {
    std::vector<PMPaper> papers;
    ASSERT_EQ(PMPrinterGetPaperList(this->printer_, &papers), kPMNoError);
    const auto expected = pageSizesOfPPD(ORVANE_QX90_PPD);
    // Stops an unreadable PPD and an empty paper list from passing as equal.
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(papers.size(), expected.size());
    // Compared by index, so the papers must come in the order of the PPD's lines. They belong to
    // the printer and are not released here.
    for (std::size_t i = 0; i < papers.size(); ++i) {
        std::string name;
        double w = 0, h = 0;
        ASSERT_EQ(PMPaperGetPPDPaperName(papers[i], &name), kPMNoError);
        PMPaperGetWidth(papers[i], &w);
        PMPaperGetHeight(papers[i], &h);
        EXPECT_EQ(name, expected[i].name);
        EXPECT_EQ(w, expected[i].width) << name;
        EXPECT_EQ(h, expected[i].height) << name;
    }
}

TYPED_TEST_P(PrintCoreSuite, OrientationAndScaleRoundTrip) {
    std::vector<PMPaper> papers;
    ASSERT_EQ(PMPrinterGetPaperList(this->printer_, &papers), kPMNoError);
    PMPageFormat format = nullptr;
    ASSERT_EQ(PMCreatePageFormatWithPMPaper(&format, papers.back()), kPMNoError);
    std::string name;
    PMPageFormatGetPPDPaperName(format, &name);
    std::string paperName;
    PMPaperGetPPDPaperName(papers.back(), &paperName);
    EXPECT_EQ(name, paperName);
    // Measured before the first turn, as the reference for every orientation below.
    PMRect portrait;
    ASSERT_EQ(PMGetAdjustedPaperRect(format, &portrait), kPMNoError);
    for (PMOrientation o : {kPMLandscape, kPMReversePortrait, kPMReverseLandscape, kPMPortrait}) {
        ASSERT_EQ(PMSetOrientation(format, o, kPMUnlocked), kPMNoError);
        PMOrientation back = 0;
        ASSERT_EQ(PMGetOrientation(format, &back), kPMNoError);
        EXPECT_EQ(back, o);
        PMRect paper;
        PMGetAdjustedPaperRect(format, &paper);
        const bool turned = o == kPMLandscape || o == kPMReverseLandscape;
        // A quarter turn swaps the sides: a 595 by 842 sheet becomes 842 by 595, while reverse
        // portrait stays 595 by 842. Comparing with the saved portrait catches a turn applied on
        // top of the previous one.
        EXPECT_EQ(paper.right, turned ? portrait.bottom : portrait.right);
        EXPECT_EQ(paper.bottom, turned ? portrait.right : portrait.bottom);
    }
    for (PMOrientation bad : {0, 5}) EXPECT_EQ(PMSetOrientation(format, bad, kPMUnlocked), kPMInvalidParameter);
    for (double s : {25.0, 100.0, 400.0}) {
        ASSERT_EQ(PMSetScale(format, s), kPMNoError);
        double back = 0;
        PMGetScale(format, &back);
        EXPECT_EQ(back, s);
    }
    EXPECT_EQ(PMSetScale(format, 0), kPMInvalidParameter);
    EXPECT_EQ(PMSetScale(format, -5), kPMInvalidParameter);
    PMRelease(format);
}

// Changes each source after copying it. The format goes from landscape at 50 to portrait at 75,
// and the copy must still answer landscape at 50; a copy sharing state with its source would show
// the later values.
TYPED_TEST_P(PrintCoreSuite, CopiesAreIndependent) {
    std::vector<PMPaper> papers;
    ASSERT_EQ(PMPrinterGetPaperList(this->printer_, &papers), kPMNoError);
    PMPageFormat a = nullptr, b = nullptr;
    PMCreatePageFormatWithPMPaper(&a, papers.front());
    // The target has to exist first: PMCopyPageFormat takes the handle itself and fills it, and
    // does not create one.
    PMCreatePageFormat(&b);
    PMSetOrientation(a, kPMLandscape, kPMUnlocked);
    PMSetScale(a, 50);
    ASSERT_EQ(PMCopyPageFormat(a, b), kPMNoError);
    PMSetOrientation(a, kPMPortrait, kPMUnlocked);
    PMSetScale(a, 75);
    PMOrientation o = 0;
    double s = 0;
    std::string name, first;
    PMGetOrientation(b, &o);
    PMGetScale(b, &s);
    PMPageFormatGetPPDPaperName(b, &name);
    PMPaperGetPPDPaperName(papers.front(), &first);
    EXPECT_EQ(o, kPMLandscape);
    EXPECT_EQ(s, 50);
    EXPECT_EQ(name, first);

    PMPrintSettings x = nullptr, y = nullptr;
    PMCreatePrintSettings(&x);
    PMCreatePrintSettings(&y);
    PMPrintSettingsSetValue(x, "copies", 3);
    ASSERT_EQ(PMCopyPrintSettings(x, y), kPMNoError);
    // y was copied while "copies" was 3 and before "extra" was set, so it must still answer 3 and
    // know no "extra".
    PMPrintSettingsSetValue(x, "copies", 5);
    PMPrintSettingsSetValue(x, "extra", "x");
    platform::Value v;
    ASSERT_EQ(PMPrintSettingsGetValue(y, "copies", &v), kPMNoError);
    EXPECT_EQ(v.toInt(), 3);
    EXPECT_EQ(PMPrintSettingsGetValue(y, "extra", &v), kPMKeyNotFound);
    // A braced list needs one element type and the four handles have three, hence the casts to
    // void*.
    for (void* h : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(x), static_cast<void*>(y)})
        PMRelease(h);
}

TYPED_TEST_P(PrintCoreSuite, SessionDataAndCurrentPrinter) {
    PMPrintSession one = nullptr, two = nullptr;
    PMCreateSession(&one);
    PMCreateSession(&two);
    PMPrinter current = nullptr;
    // A new session has no printer, and asking for it is an error rather than a success with null.
    EXPECT_EQ(PMSessionGetCurrentPrinter(one, &current), kPMInvalidPrinter);
    ASSERT_EQ(PMSessionSetCurrentPMPrinter(one, this->printer_), kPMNoError);
    PMRelease(this->printer_);  // the session keeps its own reference
    // Without this TearDown would release a reference the test has already given up.
    this->printer_ = nullptr;
    // The session lends this handle, so it is not released here and is used only while the session
    // lives.
    ASSERT_EQ(PMSessionGetCurrentPrinter(one, &current), kPMNoError);
    EXPECT_EQ(PMPrinterGetID(current), TypeParam::queue());

    ASSERT_EQ(PMSessionSetDataInSession(one, "PZFrameworkVersion", 580), kPMNoError);
    platform::Value v;
    ASSERT_EQ(PMSessionGetDataFromSession(one, "PZFrameworkVersion", &v), kPMNoError);
    EXPECT_EQ(v.toInt(), 580);
    EXPECT_EQ(PMSessionGetDataFromSession(two, "PZFrameworkVersion", &v), kPMKeyNotFound);
    // Storing an empty Value removes the key, so the next read answers kPMKeyNotFound.
    ASSERT_EQ(PMSessionSetDataInSession(one, "PZFrameworkVersion", platform::Value()), kPMNoError);
    EXPECT_EQ(PMSessionGetDataFromSession(one, "PZFrameworkVersion", &v), kPMKeyNotFound);
    EXPECT_EQ(PMSessionSetDataInSession(nullptr, "k", 1), kPMInvalidParameter);
    EXPECT_EQ(PMSessionSetDataInSession(one, "", 1), kPMInvalidParameter);
    PMRelease(one);
    PMRelease(two);
}

// Two calls have no error code to return, so a null printer has an empty ID and counts as remote.
// The others must answer kPMInvalidParameter.
TYPED_TEST_P(PrintCoreSuite, NullHandlesAnswerInvalidParameter) {
    std::string s;
    std::vector<PMPaper> papers;
    PMOrientation o;
    EXPECT_EQ(PMPrinterGetID(nullptr), "");
    EXPECT_TRUE(PMPrinterIsRemote(nullptr));
    EXPECT_EQ(PMPrinterCopyDescriptionURL(nullptr, kPMPPDDescriptionType, &s), kPMInvalidParameter);
    EXPECT_EQ(PMPrinterGetPaperList(nullptr, &papers), kPMInvalidParameter);
    EXPECT_EQ(PMGetOrientation(nullptr, &o), kPMInvalidParameter);
    EXPECT_EQ(PMCopyPageFormat(nullptr, nullptr), kPMInvalidParameter);
    EXPECT_EQ(PMRelease(nullptr), kPMInvalidParameter);
    // A handle of another kind is refused, not misread.
    EXPECT_EQ(PMGetOrientation(reinterpret_cast<PMPageFormat>(this->printer_), &o), kPMInvalidParameter);
}

// Each TYPED_TEST_P above must be named in this list; googletest reports one left out as an error
// when the program runs.
REGISTER_TYPED_TEST_SUITE_P(PrintCoreSuite, ListsTheQueueWithItsIDAndInfo, PPDOfTheQueueOpens,
                            PaperListIsThePageSizeOption, OrientationAndScaleRoundTrip, CopiesAreIndependent,
                            SessionDataAndCurrentPrinter, NullHandlesAnswerInvalidParameter);
