// Job option strings from the printing system, applied to the QX90 settings and resolved.
#include <cstddef>
#include <cstdint>
#include <string>

#include "outside/driver-core/CUPSOptions.h"
#include "outside/driver-core/ComOrvaneATLJSJobSettings.h"
#include "outside/driver-core/ComOrvaneATLPPDFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Loaded on the first input and reused by later ones, since the PPD does not depend on the
    // fuzz data.
    static auto ppd = ComOrvaneATLPPDFile::PPDFileWithPath(ORVANE_QX90_PPD);
    if (!ppd || size > 4096) return 0;
    // New settings for each input, so options applied by one run cannot affect the next.
    auto js = ComOrvaneATLJSJobSettings::jobSettingsWithPPDFile(*ppd);
    if (!js) return 0;
    // The explicit size keeps embedded zero bytes in the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto options = outside::CUPSOptions::parse(text);
    js->applyCUPSOptions(options.dictionaryRepresentation());
    js->resolveConstraintsWithOptions();
    auto out = js->rasterizerCUPSOptionsForCUPSOptions(options.dictionaryRepresentation(), *ppd);
    (void)out;
    return 0;
}
