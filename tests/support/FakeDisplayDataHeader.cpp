/*
 * Reads the header that opens a data connection: a two-byte big-endian length, then that many
 * bytes of JSON text; text that does not parse still yields a header, without its JSON.
 */
#include "support/FakeDisplayDataHeader.h"

namespace kvtest {

size_t dataConnectionHeaderSize(const uint8_t lengthField[2]) {
    // Length bytes 0x01 0x05 give 2 + 261 = 263 bytes in all.
    return 2 + ((static_cast<size_t>(lengthField[0]) << 8) | lengthField[1]);
}

std::optional<DataConnectionHeader> readDataConnectionHeader(const uint8_t* data, size_t size, size_t* consumed) {
    if (size < 2) return std::nullopt;
    const size_t total = dataConnectionHeaderSize(data);
    if (size < total) return std::nullopt;
    DataConnectionHeader read;
    read.length = static_cast<uint16_t>(total - 2);
    auto parsed = nlohmann::json::parse(data + 2, data + total, nullptr, false);
    if (!parsed.is_discarded()) read.header = std::move(parsed);
    if (consumed) *consumed = total;
    return read;
}

}  // namespace kvtest
