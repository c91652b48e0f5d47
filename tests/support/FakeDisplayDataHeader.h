#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kvtest {

// How every data connection begins, as the display reads it: the length of the header (2 bytes,
// big-endian, not counting themselves), then the header's JSON text.
struct DataConnectionHeader {
    uint16_t length = 0;                   // the length field
    std::optional<nlohmann::json> header;  // the header, when its text is JSON
};

// The bytes the whole header takes, length field included, once the field's two bytes are known.
size_t dataConnectionHeaderSize(const uint8_t lengthField[2]);

// Reads the header at the start of `data`: nothing while fewer bytes are there than the length field
// announces. `consumed`, when given, is set to where the file's bytes begin.
std::optional<DataConnectionHeader> readDataConnectionHeader(const uint8_t* data, size_t size,
                                                             size_t* consumed = nullptr);

}  // namespace kvtest
