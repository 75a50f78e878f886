// ComOrvaneTLCUPSLog: one status line to the printing system (standard error).
#pragma once

#include <cstdarg>

// Writes prefix, the formatted text and a newline as one write(2), so lines from
// several threads never interleave. Embedded newlines are replaced by blanks.
void ComOrvaneTLCUPSLog(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ComOrvaneTLCUPSLogv(const char* prefix, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
