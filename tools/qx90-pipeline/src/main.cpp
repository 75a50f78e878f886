// qx90-pipeline: developer tool that turns a CUPS raster file into QX90 printer data.
#include <cstdio>
#include <cstring>
#include <string>

#include "Qx90Pipeline.h"
#include "platform/foundation/Paths.h"

#ifndef QX90_PPD_RELATIVE
// A build may define its own value; it is appended to the install prefix, so it must be a relative
// path.
#define QX90_PPD_RELATIVE "share/ppd/orvane/QX90.ppd"
#endif

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: qx90-pipeline [--repository PATH] [--product NAME] [--ppd FILE] [--options \"k=v ...\"]\n"
                 "                     [--output FILE] [--names FILE] [--job-id N] [INPUT.ras]\n"
                 "The repository, product and PPD default to the QX90's in the installation or build tree\n"
                 "this program runs from.\n");
}

}  // namespace

int main(int argc, char** argv) {
    Qx90PipelineOptions options;
    // The defaults are set before the arguments are read, so that an option simply replaces them.
    options.repositoryPath = platform::paths::data() + "/printer-info";
    options.productName = "QX90";
    options.ppdPath = platform::paths::installPrefix() + "/" + QX90_PPD_RELATIVE;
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
            // Other arguments that start with a dash are refused, but a lone "-" becomes the input
            // path and means standard input.
            ok = false;
        } else {
            // A later positional argument replaces an earlier one.
            options.inputPath = arg;
        }
        // A missing value and an unknown option both end here, before any file is opened.
        if (!ok) {
            usage();
            return 2;
        }
    }
    // The defaults for the repository and product are not empty, so this catches a value given as
    // empty, such as --product "". Empty input and output paths are allowed and mean the standard
    // streams.
    if (options.repositoryPath.empty() || options.productName.empty() || options.ppdPath.empty()) {
        usage();
        return 2;
    }
    platform::Error error;
    // The printer data may be going to standard output, so the error message goes to standard
    // error to stay out of it.
    if (!RunQx90Pipeline(options, {}, &error)) {
        std::fprintf(stderr, "qx90-pipeline: %s\n", error.localizedDescription().c_str());
        return 1;
    }
    return 0;
}
