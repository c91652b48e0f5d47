// Payloads of UDP datagrams and TCP frames from any host, through the protocol handler's envelope and
// JSON parsing into the node manager's handling of categories 0 and 1 (discovery and node-info
// answers, verify results, heartbeats, lock states, closes).
//
// Input: messages, each [host selector, 1 byte][length, 2 bytes big-endian][payload]; a short last
// payload takes what is left.
#include <array>
#include <string>

#include "fuzz/FuzzFiles.h"
#include "fuzz/LinkFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::array<std::string, 3> hosts = {"", "127.0.0.1", "127.0.0.2"};
    kvfuzz::LinkFixture link(kvfuzz::scratchFolder() / "no-keychain.plist");
    size_t offset = 0;
    while (offset + 3 <= size) {
        const std::string& host = hosts[data[offset] % hosts.size()];
        const size_t length = std::min<size_t>((size_t{data[offset + 1]} << 8) | data[offset + 2], size - offset - 3);
        offset += 3;
        const Bytes payload(data + offset, data + offset + length);
        offset += length;
        link.handler().service(link.transport(), payload, host);
    }
    // What a screen would ask of the list afterwards.
    for (const auto& node : link.nodeManager().nodeList()) (void)link.nodeManager().nodeWithUID(node->uid());
    return 0;
}
