// Raster filter mode: the job operation on the top-level operation queue.
#include "raster-filter/process/ARDFilterModes.h"

#include "raster-filter/process/ARDDiagnostics.h"

int ARDRasterFilterMode::run(const std::vector<std::string>& arguments) {
    (void)arguments;
    LogFormat("DEBUG: ", "%s", "Rastrel: the job operation is not part of this build");
    return 1;
}
