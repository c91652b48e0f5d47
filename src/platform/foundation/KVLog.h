#pragma once

#include <cstdarg>

// The app's diagnostic line: printf-style, one line, no levels, written to standard error with the time
// and the calling thread's name. Thread-safe; lines from different threads never interleave.
void KVLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void KVLogv(const char* format, va_list args);
