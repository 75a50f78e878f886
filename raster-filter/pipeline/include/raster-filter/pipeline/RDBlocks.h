// The three callables through which a renderer reaches the filter process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// Sends one printer command: its "pdl-" name and its bytes.
using RDSendCommandBlock = std::function<void(const std::string& name, const platform::Data& data)>;
// Reports progress: page number (from 1) and percentage of the page done (0 to 100).
using RDProgressMarkBlock = std::function<void(std::uint64_t pageNumber, std::uint64_t percentage)>;
// Reports an error that ends the job.
using RDErrorBlock = std::function<void(const platform::Error& error)>;

// Domain of rendering failures (code 1: the print mode cannot be rendered).
inline constexpr std::string_view kRDRenderingErrorDomain = "com.qz.print.cups.error.rendering";
inline constexpr std::string_view kRDPDLGenerationErrorDomain = "com.qz.print.cups.error.PDLGeneration";
