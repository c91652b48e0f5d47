// The start of a data connection as the simulated display reads it from the network: [length][JSON
// header], then the file's bytes. The header is read whole or not at all, and the file begins right
// after the length the field announced.
#include <cstdlib>

#include "support/FakeDisplayDataHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t consumed = 0;
    const auto read = kvtest::readDataConnectionHeader(data, size, &consumed);
    if (size < 2) {
        if (read) std::abort();
        return 0;
    }
    const size_t announced = kvtest::dataConnectionHeaderSize(data);
    if (read.has_value() != (size >= announced)) std::abort();
    if (read && (consumed != announced || read->length + size_t{2} != announced)) std::abort();
    return 0;
}
