#pragma once

#include <cstdint>
#include <vector>

namespace kvtest {

// A 53-byte binary property list: a dictionary whose one key is a UTF-16 text holding a NUL ("a\0").
// libplist's binary parser accepts it and then aborts the process when the key is read.
inline std::vector<uint8_t> binaryPlistWithNulKey() {
    return {
        'b', 'p', 'l', 'i', 's', 't', '0', '0',
        0xD1, 0x01, 0x02,                  // object 0: a dictionary of one entry, key 1, value 2
        0x62, 0x00, 0x61, 0x00, 0x00,      // object 1: UTF-16 text of two units, "a" and NUL
        0x51, 'a',                         // object 2: ASCII text "a"
        0x08, 0x0B, 0x10,                  // offset table
        0, 0, 0, 0, 0, 0, 0x01, 0x01,      // trailer: offset and reference sizes
        0, 0, 0, 0, 0, 0, 0, 0x03,         // three objects
        0, 0, 0, 0, 0, 0, 0, 0x00,         // the top object
        0, 0, 0, 0, 0, 0, 0, 0x12,         // where the offset table starts
    };
}

}  // namespace kvtest
