// Payloads of UDP datagrams and TCP frames, through the protocol handler's envelope and JSON parsing into
// every engine that a category reaches: the node manager (0 and 1: discovery and node-info answers,
// verify results, heartbeats, lock states, closes), the input manager (2, 8), the mirroring manager (3),
// the presentation engine (4), the transfer engine (5) and the annotation engine (6, 208) with its
// drawing layer. A display is connected at 127.0.0.1; messages come from it, from a stranger
// (127.0.0.2) and from an unknown host.
//
// Input: messages, each [host selector, 1 byte][length, 2 bytes big-endian][payload]; a short last
// payload takes what is left.
#include <array>
#include <string>

#include "fuzz/EnginesFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::array<std::string, 3> hosts = {"", kvfuzz::kDisplayHost, "127.0.0.2"};
    kvfuzz::EnginesFixture& engines = kvfuzz::EnginesFixture::shared();
    kvfuzz::LinkFixture link(kvfuzz::scratchFolder() / "no-keychain.plist");
    link.nodeManager().setConnectedNode(kvfuzz::fuzzDisplay());
    size_t offset = 0;
    while (offset + 3 <= size) {
        const std::string& host = hosts[data[offset] % hosts.size()];
        const size_t length = std::min<size_t>((size_t{data[offset + 1]} << 8) | data[offset + 2], size - offset - 3);
        offset += 3;
        const Bytes payload(data + offset, data + offset + length);
        offset += length;
        link.handler().service(link.transport(), payload, host);
    }
    // What a screen would ask of the list afterwards; the layer draws the display's strokes.
    for (const auto& node : link.nodeManager().nodeList()) (void)link.nodeManager().nodeWithUID(node->uid());
    platform::foundation::RunLoop::main().drain();
    link.nodeManager().setConnectedNode(nullptr);
    (void)engines;
    return 0;
}
