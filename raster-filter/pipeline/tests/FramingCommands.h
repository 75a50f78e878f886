// The QX90's raster framing commands, as a command provider for tests and benchmarks.
#pragma once

#include <string>
#include <string_view>

#include "raster-filter/pipeline/IPDLCommandProvider.h"

struct FramingCommands : IPDLCommandProvider {
    bool canceled = false;  // what isCanceled answers
    ACommandData commandWithName(std::string_view name) override {
        auto text = [](const char* s) { return platform::Data(s, s + std::char_traits<char>::length(s)); };
        if (name == "pdl-raster-plane-size-begin") return text("\x1b*b");
        if (name == "pdl-raster-plane-size-end") return text("v");
        if (name == "pdl-raster-cmd-transfer-row") return text("W");
        if (name == "pdl-raster-cmd-skip-last") return text("Y");
        return std::nullopt;
    }
    bool isCanceled() override { return canceled; }
};
