// What the user's keys and pointer wait for on their way to the display, on loopback.
//
// BM_KeysAfterTypedWord/<display>/<word>: a word typed letter by letter (each letter a text message over
// TCP, as the hidden keyboard sends it), then Backspace down and up and a pointer move (datagrams). The
// figure is the lag of the pointer move, from its call to the display taking it in. Displays: 0 reads each
// message and closes its end at once, 1 reads but keeps its end open (the app never learns it read), 2 its
// TCP port takes no connection (every connect stays under way until the app gives up), 3 reads each
// message but closes its end only 0.15 s after the app's (slower than a person types), 4 reads each
// message but closes its end 0.3 s after the app's (after the app stopped waiting to learn it was read).
// Word 0 sends the same three datagrams with nothing typed before them: the floor.
//
// Each display is measured over ten rounds on one connection: the first round against a display that has
// not said it read shows the moment order may cost, the later ones what input costs once the app has
// seen that the display does not say so.
//
// BM_ReturnAfterEachLetter/<display>: a fast typist: twenty letters, each followed by Return (down and up),
// 60 ms apart. The figures are the lags of the Returns, from the press to the display taking the key down
// in; `last_ms` is the twentieth's, the largest of the rounds; `overtaking` counts the Returns that reached
// the display before the letter typed before them (by the system's receive times). Three rounds on one
// connection, each after the display has taken the previous round's letters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "input/KVHIDManager.h"
#include "platform/foundation/Timer.h"
#include "support/DisplayKinds.h"
#include "support/FastTypist.h"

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

void BM_ReturnAfterEachLetter(benchmark::State& state) {
    constexpr size_t kLetters = 20;
    constexpr auto kBetweenKeys = std::chrono::milliseconds(60);
    const auto kind = static_cast<DisplayKind>(state.range(0));
    sessiontest::TwoDisplays displays(kind);
    if (!displays.start()) {
        state.SkipWithError("the displays could not be set up");
        return;
    }
    auto hid = KVHIDManager::create(displays.app->nodeManager);
    const auto isText = [](const Message& m) { return kvtest::FakeDisplayEngines::isCategory(m, 2); };
    std::vector<double> lags, last;
    size_t seenKeys = 0, seenLetters = 0, overtaking = 0;
    for (auto _ : state) {
        kvtest::FastTypist typist(*hid, kLetters, kBetweenKeys);
        const auto keys = displays.aSide->waitFor(isInputByUdp, seenKeys + 2 * kLetters, std::chrono::seconds(60));
        const auto& given = typist.returnsGiven();
        if (keys.size() < seenKeys + 2 * kLetters) {
            state.SkipWithError("the display did not take the keys");
            break;
        }
        for (size_t i = 0; i < kLetters; ++i)
            lags.push_back(std::chrono::duration<double, std::milli>(keys[seenKeys + 2 * i].receivedAt - given[i]).count());
        last.push_back(lags.back());
        seenKeys += 2 * kLetters;
        // The next round starts once the display has taken the letters in (one that takes no connection
        // never does).
        seenLetters += kLetters;
        if (kind != DisplayKind::takesNoConnection) {
            const auto letters = displays.aSide->waitFor(isText, seenLetters, std::chrono::seconds(60));
            for (size_t i = 0; i < kLetters && seenLetters - kLetters + i < letters.size(); ++i) {
                if (keys[seenKeys - 2 * kLetters + 2 * i].arrivedAt < letters[seenLetters - kLetters + i].arrivedAt)
                    ++overtaking;
            }
        }
    }
    if (lags.empty()) return;
    std::sort(lags.begin(), lags.end());
    state.counters["p50_ms"] = lags[lags.size() / 2];
    state.counters["max_ms"] = lags.back();
    state.counters["last_ms"] = *std::max_element(last.begin(), last.end());
    state.counters["overtaking"] = static_cast<double>(overtaking);
    hid.reset();  // its sends end before the displays go
}

}  // namespace

BENCHMARK(BM_ReturnAfterEachLetter)
    ->DenseRange(0, 4)
    ->ArgName("display")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_KeysAfterTypedWord)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"display", "word"})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
