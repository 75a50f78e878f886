/*
 * Turns a finished capture into one line of text by running it through qx90reader and listing the
 * sizes of the first pages it rebuilt.
 */
#include "JobReader.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/foundation/Format.h"
#include "qx90reader/DeviceReader.h"

namespace simprinter {

namespace {

std::string pages(const qx90reader::Job& job) {
    std::string s = platform::formatC("%zu page%s", job.pages.size(), job.pages.size() == 1 ? "" : "s");
    // Two pages give "2 pages (800x600, 800x600 pixels)"; from the ninth page on, "..." stands for
    // the sizes, which keeps the line short.
    for (std::size_t i = 0; i < job.pages.size() && i < 8; ++i)
        s += platform::formatC("%s%zux%zu", i == 0 ? " (" : ", ", job.pages[i].width, job.pages[i].rows);
    if (job.pages.size() > 8) s += ", ...";
    if (!job.pages.empty()) s += " pixels)";
    return s;
}

}  // namespace

// bytes is the caller's count and only settles the two early answers; the reader gets whatever the
// file holds.
std::string describeCapturedJob(const std::string& path, std::uint64_t bytes) {
    if (bytes == 0) return "empty job";
    if (bytes > kMaxReadJob) return "too large to read as printer data";
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qx90reader::Job job;
    std::string error;
    const bool ok = qx90reader::ReadJob(stream.data(), stream.size(), &job, &error);
    const std::string language = job.language.empty() ? "no language" : "language " + job.language;
    if (ok) return "read as printer data: " + language + ", " + pages(job) + " rebuilt";
    // Language and pages are taken from job on failure too, to show how far the reader got.
    return "framing fault: " + error + "; " + language + ", " + pages(job) + " rebuilt before it";
}

}  // namespace simprinter
