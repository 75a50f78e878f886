// qx90-pipeline: developer tool that turns a CUPS raster file into QX90 printer data.
#include <cstdio>
#include <cstring>
#include <string>

#include "Qx90Pipeline.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: qx90-pipeline --repository PATH --product NAME --ppd FILE [--options \"k=v ...\"]\n"
                 "                     [--output FILE] [--names FILE] [--job-id N] [INPUT.ras]\n");
}

}  // namespace

int main(int argc, char** argv) {
    Qx90PipelineOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        bool ok = true;
        if (arg == "--repository") ok = value(options.repositoryPath);
        else if (arg == "--product") ok = value(options.productName);
        else if (arg == "--ppd") ok = value(options.ppdPath);
        else if (arg == "--options") ok = value(options.cupsOptions);
        else if (arg == "--output") ok = value(options.outputPath);
        else if (arg == "--names") ok = value(options.namesPath);
        else if (arg == "--job-id") {
            std::string n;
            ok = value(n);
            if (ok) options.jobID = std::strtoll(n.c_str(), nullptr, 10);
        } else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            ok = false;
        } else {
            options.inputPath = arg;
        }
        if (!ok) {
            usage();
            return 2;
        }
    }
    if (options.repositoryPath.empty() || options.productName.empty() || options.ppdPath.empty()) {
        usage();
        return 2;
    }
    platform::Error error;
    if (!RunQx90Pipeline(options, {}, &error)) {
        std::fprintf(stderr, "qx90-pipeline: %s\n", error.localizedDescription().c_str());
        return 1;
    }
    return 0;
}
