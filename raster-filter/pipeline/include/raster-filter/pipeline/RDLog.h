// LogFormat: the pipeline's diagnostics lines ("DEBUG: ..." to the printing system).
#pragma once

#include <functional>
#include <string>

// Receives one formatted diagnostics line without prefix or newline.
using RDLogSink = std::function<void(const std::string& line)>;

// Formats like printf (C locale numbers) and hands the line to the sink. The default sink
// writes "DEBUG: <line>" to standard error as one write; the filter process may replace
// it (an empty sink silences the pipeline). Set the sink before the job starts; LogFormat
// itself may be called from any thread.
void LogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RDSetLogSink(RDLogSink sink);
