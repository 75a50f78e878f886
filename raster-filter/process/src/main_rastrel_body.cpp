// The filter body: everything that needs the driver core, loaded by the launcher.
#include "raster-filter/process/ARDFilterModes.h"

extern "C" __attribute__((visibility("default"))) int RastrelBodyMain(int argc, char** argv) {
    return RDFilterMain(argc, argv);
}
