// qx90-pipeline refuses bad input with a clear error and never crashes.
#include "Qx90Pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

Qx90PipelineOptions baseOptions(const fs::path& dir) {
    Qx90PipelineOptions o;
    o.repositoryPath = std::string(ORVANE_SOURCE_DIR) + "/data/printer-info/QX90.xml";
    o.productName = "QX90";
    o.ppdPath = std::string(ORVANE_SOURCE_DIR) + "/data/ppd/QX90.ppd";
    o.outputPath = (dir / "out.prn").string();
    return o;
}

TEST(Qx90Pipeline, RefusesBadInputWithAnError) {
    fs::path dir = fs::path(ORVANE_BINARY_DIR) / "qx90-pipeline-errors";
    fs::create_directories(dir);
    std::ofstream(dir / "garbage.ras") << "this is not a raster stream";
    std::ofstream(dir / "empty.ras");
    struct Case {
        const char* what;
        void (*change)(Qx90PipelineOptions&, const fs::path&);
    } cases[] = {
        {"unknown product", [](Qx90PipelineOptions& o, const fs::path&) { o.productName = "QX00"; }},
        {"missing PPD", [](Qx90PipelineOptions& o, const fs::path&) { o.ppdPath = "/nonexistent.ppd"; }},
        {"missing raster", [](Qx90PipelineOptions& o, const fs::path& d) { o.inputPath = (d / "none.ras").string(); }},
        {"garbage raster", [](Qx90PipelineOptions& o, const fs::path& d) { o.inputPath = (d / "garbage.ras").string(); }},
        {"empty raster", [](Qx90PipelineOptions& o, const fs::path& d) { o.inputPath = (d / "empty.ras").string(); }},
    };
    for (const Case& c : cases) {
        Qx90PipelineOptions o = baseOptions(dir);
        o.inputPath = (dir / "garbage.ras").string();
        c.change(o, dir);
        platform::Error error;
        EXPECT_FALSE(RunQx90Pipeline(o, {}, &error)) << c.what;
        EXPECT_TRUE(error) << c.what;
        EXPECT_FALSE(error.localizedDescription().empty()) << c.what;
    }
}

}  // namespace
