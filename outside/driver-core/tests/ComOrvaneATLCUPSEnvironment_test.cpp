// The CUPS job environment, option sets, PPD attributes and media rectangles.
#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "outside/driver-core/CUPSOptions.h"
#include "outside/driver-core/ComOrvaneATLPPDFile.h"
#include "outside/driver-core/TLMediaSizeRect.h"

namespace {

const std::string kPPD = std::string(ORVANE_SOURCE_DIR) + "/data/ppd/QX90.ppd";

TEST(CUPSEnvironment, ReadsTheFilterArgumentsAndVariables) {
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    platform::Error error;
    auto env = ComOrvaneATLCUPSEnvironment::environmentWithArguments(
        {"Rastrel", "42", "alice", "Shipping labels", "3", "PageSize=4x6 job-name='a b'", "/nonexistent/job.pdf"},
        {{"PPD", kPPD}, {"PRINTER", "qx90"}, {"DEVICE_URI", "socket://127.0.0.1:9100"}}, &error);
    ASSERT_TRUE(env) << error.localizedDescription();
    EXPECT_EQ(env->jobID(), 42);
    EXPECT_EQ(env->userName(), "alice");
    EXPECT_EQ(env->jobTitle(), "Shipping labels");
    EXPECT_EQ(env->copies(), 3);
    EXPECT_EQ(env->CUPSOptions()->valueForKey("PageSize"), "4x6");
    EXPECT_EQ(env->CUPSOptions()->valueForKey("job-name"), "a b");
    EXPECT_EQ(env->PPDFile(), kPPD);
    EXPECT_EQ(env->queueName(), "qx90");
    EXPECT_EQ(env->deviceURI(), "socket://127.0.0.1:9100");
    EXPECT_EQ(env->inputFilePath(), "/nonexistent/job.pdf");
    EXPECT_EQ(env->inputFileDescriptor(), -1);
    EXPECT_FALSE(env->acceptsStatusReasons());
    EXPECT_GE(env->timeIntervalSince1970(), before);
    EXPECT_LT(env->timeIntervalSince1970(), before + 60);
    auto ppd = env->ppdFile();
    ASSERT_TRUE(ppd);
    EXPECT_EQ(ppd->attributeForKeyword("OVNProductName"), "QX90");
    EXPECT_EQ(ppd->attributeForKeyword("OVNMediaID", "Glossy"), "2");
    EXPECT_EQ(ppd->attributeForKeyword("NoSuchAttribute"), std::nullopt);
    EXPECT_EQ(ppd->attributesForKeyword("cupsFilter2").size(), 1u);
    EXPECT_FALSE(ppd->localizesStatusReason("com.qz.r.1-error"));
}

TEST(CUPSEnvironment, StandardInputWhenNoFileIsGiven) {
    auto env = ComOrvaneATLCUPSEnvironment::environmentWithPPDFile(kPPD, 7, "t", "");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->inputFileDescriptor(), 0);
    EXPECT_EQ(env->outputFileDescriptor(), 1);
    EXPECT_EQ(env->jobID(), 7);
}

TEST(CUPSEnvironment, RefusesMalformedArgumentVectors) {
    struct Case {
        std::vector<std::string> argv;
        long long code;
    } cases[] = {
        {{"Rastrel", "1", "u", "t", "1"}, 1},
        {{"Rastrel", "1", "u", "t", "1", "", "f", "extra"}, 1},
        {{"Rastrel", "x1", "u", "t", "1", ""}, 2},
        {{"Rastrel", "-3", "u", "t", "1", ""}, 2},
        {{"Rastrel", "99999999999999", "u", "t", "1", ""}, 2},
    };
    for (const auto& c : cases) {
        platform::Error error;
        EXPECT_FALSE(ComOrvaneATLCUPSEnvironment::environmentWithArguments(c.argv, {}, &error));
        EXPECT_EQ(error.code(), c.code);
    }
    // A missing PPD is not fatal here; the job settings report it.
    auto env = ComOrvaneATLCUPSEnvironment::environmentWithArguments({"Rastrel", "1", "u", "t", "x", ""},
                                                                     ComOrvaneATLCUPSEnvironment::Environment{});
    ASSERT_TRUE(env);
    EXPECT_EQ(env->copies(), 1);
    EXPECT_FALSE(env->ppdFile());
}

TEST(CUPSEnvironment, TemporaryPathsAreFreshAndDistinct) {
    auto a = ComOrvaneATLCUPSEnvironment::temporaryFilePath();
    auto b = ComOrvaneATLCUPSEnvironment::temporaryFilePath();
    EXPECT_NE(a, b);
    EXPECT_NE(access(a.c_str(), F_OK), 0);
}

TEST(CUPSOptions, RoundTripsValuesWithQuotesAndBlanks) {
    outside::CUPSOptions options;
    options.dictionaryRepresentation().set("title", "it's \"quoted\" \\ here");
    options.dictionaryRepresentation().set("PageSize", "4x6");
    auto back = outside::CUPSOptions::parse(options.toString());
    EXPECT_EQ(back.dictionaryRepresentation(), options.dictionaryRepresentation());
    EXPECT_EQ(outside::CUPSOptions::parse("nocollate").valueForKey("collate"), "false");
}

TEST(TLMediaSizeRect, GeometryHelpers) {
    const auto r = ComOrvaneTLMediaSizeRectMake(10, 20, 110, 220);
    EXPECT_EQ(ComOrvaneTLMediaSizeRectGetWidth(r), 200);
    EXPECT_EQ(ComOrvaneTLMediaSizeRectGetHeight(r), 100);
    EXPECT_EQ(ComOrvaneTLMediaSizeRectScale(r, 2, 3), ComOrvaneTLMediaSizeRectMake(30, 40, 330, 440));
    EXPECT_EQ(ComOrvaneTLMediaSizeRectOffset(r, -20, -10), ComOrvaneTLMediaSizeRectMake(0, 0, 100, 200));
    EXPECT_EQ(ComOrvaneTLMediaSizeRectIntersection(r, ComOrvaneTLMediaSizeRectMake(50, 0, 500, 100)),
              ComOrvaneTLMediaSizeRectMake(50, 20, 110, 100));
    EXPECT_EQ(ComOrvaneTLMediaSizeRectIntersection(r, ComOrvaneTLMediaSizeRectMake(200, 0, 300, 10)),
              ComOrvanekTLMediaSizeRectZero);
    EXPECT_TRUE(ComOrvaneTLMediaSizeRectIsEmpty(ComOrvanekTLMediaSizeRectZero));
    TLMediaSizeRect back;
    ASSERT_TRUE(ComOrvaneTLMediaSizeRectFromDictionary(ComOrvaneTLDictionaryFromTLMediaSizeRect(r), &back));
    EXPECT_EQ(back, r);
    EXPECT_FALSE(ComOrvaneTLMediaSizeRectFromDictionary({{"top", "x"}}, &back));
    EXPECT_FALSE(ComOrvaneTLMediaSizeRectFromDictionary({}, &back));
}

}  // namespace
