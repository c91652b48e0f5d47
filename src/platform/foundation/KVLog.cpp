/*
 * Formats one log line, prefixes it with local time to the millisecond and the thread's name, and
 * writes it to standard error. KVLog only packs its arguments and forwards them to KVLogv.
 */
#include "platform/foundation/KVLog.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

void KVLogv(const char* format, va_list args) {
    char message[4096];
    // Messages longer than 4095 bytes are cut short.
    vsnprintf(message, sizeof message, format, args);

    char threadName[32] = "?";
    pthread_getname_np(pthread_self(), threadName, sizeof threadName);

    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    // The function-local static mutex is shared by every caller, so each fprintf is written whole.
    static std::mutex outputLock;
    std::lock_guard lock(outputLock);
    std::fprintf(stderr, "%s.%03d kavelin[%s] %s\n", stamp, static_cast<int>(millis), threadName, message);
}

void KVLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    KVLogv(format, args);
    va_end(args);
}
