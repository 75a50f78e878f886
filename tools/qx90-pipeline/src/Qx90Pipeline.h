// Qx90Pipeline: a CUPS raster file through the QX90 pipeline into printer data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

struct Qx90PipelineOptions {
    std::string repositoryPath;  // printer-information repository (file or folder)
    std::string productName;     // product node to load
    std::string ppdPath;         // the queue's PPD
    std::string cupsOptions;     // "name=value name=value", as CUPS passes them
    std::string inputPath;       // CUPS raster; "-" or empty: standard input
    std::string outputPath;      // printer data; "-" or empty: standard output
    std::string namesPath;       // when set, one command name per line is written here
    std::int64_t jobID = 1;
    std::string jobTitle = "qx90-pipeline";
};

// Called for every command sent, with its name and bytes (after it is written).
using Qx90CommandObserver = std::function<void(const std::string& name, const platform::Data& data)>;

// Runs the whole job. False with *error set when the repository, PPD or raster cannot be
// read, or the renderer reports an error; what was written stays written.
bool RunQx90Pipeline(const Qx90PipelineOptions& options, const Qx90CommandObserver& observer = {},
                     platform::Error* error = nullptr);
