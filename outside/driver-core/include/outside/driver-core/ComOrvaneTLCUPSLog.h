// ComOrvaneTLCUPSLog: one status line to the printing system (standard error).
#pragma once

#include <cstdarg>

// Writes prefix, the formatted text and a newline as one write(2), so lines from
// several threads never interleave. Control characters in the text are replaced by
// blanks, and a line is cut to at most 2047 bytes with its newline.
void ComOrvaneTLCUPSLog(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ComOrvaneTLCUPSLogv(const char* prefix, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
