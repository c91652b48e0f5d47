// What the user's keys and pointer wait for on their way to the display, on loopback.
//
// BM_KeysAfterTypedWord/<display>/<word>: a word typed letter by letter (each letter a text message over
// TCP, as the hidden keyboard sends it), then Backspace down and up and a pointer move (datagrams). The
// figure is the lag of the pointer move, from its call to the display taking it in. Displays: 0 reads each
// message and closes its end at once, 1 reads but keeps its end open (the app never learns it read), 2 its
// TCP port takes no connection (every connect stays under way until the app gives up). Word 0 sends the
// same three datagrams with nothing typed before them: the floor.
//
// Each display is measured over ten rounds on one connection: the first round against a display that has
// not said it read shows the moment order may cost, the later ones what input costs once the app has
// seen that the display does not say so.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "input/KVHIDManager.h"
#include "support/DisplayKinds.h"

namespace {

using sessiontest::DisplayKind;
using Message = kvtest::FakeDisplay::Message;

bool isInputByUdp(const Message& m) {
    return m.isBytes() && m.body() != Bytes{0x00} && m.transport == kvtest::FakeDisplay::Transport::udp;
}

void BM_KeysAfterTypedWord(benchmark::State& state) {
    const auto kind = static_cast<DisplayKind>(state.range(0));
    const bool typeWord = state.range(1) != 0;
    sessiontest::TwoDisplays displays(kind);
    if (!displays.start()) {
        state.SkipWithError("the displays could not be set up");
        return;
    }
    auto hid = KVHIDManager::create(displays.app->nodeManager);
    constexpr size_t kDatagrams = 3;  // Backspace down, up, the pointer move
    std::vector<double> lags;
    size_t seen = 0;
    for (auto _ : state) {
        if (typeWord) {
            for (const char* letter : {"p", "a", "s", "s", "w", "o", "r", "d"})
                hid->sendKeyboardActionWithCommand(KVKeyboardCommandText, std::optional<std::string>(letter));
        }
        hid->sendKeyboardActionWithCommand(KVHIDCommandKeyDown, KVVirtualKeyBackspace);
        hid->sendKeyboardActionWithCommand(KVHIDCommandKeyUp, KVVirtualKeyBackspace);
        const auto given = std::chrono::steady_clock::now();
        hid->sendHIDActionWithCommand(KVHIDCommandMouseMove, {3, -4});
        const auto arrived = displays.aSide->waitFor(isInputByUdp, seen + kDatagrams, std::chrono::seconds(60));
        if (arrived.size() < seen + kDatagrams) {
            state.SkipWithError("the display did not take the keys and the pointer move");
            break;
        }
        seen += kDatagrams;
        lags.push_back(std::chrono::duration<double, std::milli>(arrived[seen - 1].receivedAt - given).count());
    }
    if (lags.empty()) return;
    state.counters["first_ms"] = lags.front();
    std::sort(lags.begin(), lags.end());
    state.counters["p50_ms"] = lags[lags.size() / 2];
    state.counters["max_ms"] = lags.back();
    hid.reset();  // its sends end before the displays go
}

}  // namespace

BENCHMARK(BM_KeysAfterTypedWord)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"display", "word"})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
