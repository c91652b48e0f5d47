/*
 * Builds UUID text from 16 random bytes, and extends it with the process id and a counter for a
 * globally unique string.
 */
#include "platform/foundation/Uuid.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

namespace platform::foundation {

namespace {

void fillRandom(uint8_t* data, size_t size) {
    // getrandom may return fewer bytes than asked for or be interrupted, so the loop keeps reading
    // until every byte is filled or another error stops it.
    while (size > 0) {
        const ssize_t got = ::getrandom(data, size, 0);
        if (got > 0) {
            data += got;
            size -= static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    if (size == 0) return;
    std::random_device device;  // only if the system call is unavailable
    // Bytes still missing after such an error come from std::random_device, one call per byte.
    for (; size > 0; --size) *data++ = static_cast<uint8_t>(device());
}

}  // namespace

std::string makeUuidString() {
    std::array<uint8_t, 16> bytes{};
    fillRandom(bytes.data(), bytes.size());
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 4, 2, 2, 2 and 6 bytes: 32 hex digits
        // and 4 hyphens, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

std::string makeGloballyUniqueString() {
    static std::atomic<uint64_t> counter{0};
    // The first call in a process gets serial 1; for process id 1234 the suffix is
    // "-1234-0000000000000001".
    const uint64_t serial = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "-%d-%016llX", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(serial));
    return makeUuidString() + suffix;
}

}  // namespace platform::foundation
