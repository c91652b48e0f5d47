// The JSON read helpers over what a display can send: any JSON text, parsed as the protocol handler
// parses it (nesting deeper than 64 refused), every member of every object read as each kind. Then the
// writer: what was parsed writes and reads back unchanged, and a value holding any bytes as text or any
// double fails with an error instead of throwing.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/KVJson.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// What the protocol handler accepts from a display.
constexpr int kMaxDepth = 64;

void readEveryWay(const nlohmann::json& object, std::string_view key) {
    (void)jsonInt(object, key);
    (void)jsonOptInt(object, key);
    (void)jsonDouble(object, key);
    (void)jsonBool(object, key);
    (void)jsonString(object, key);
    (void)jsonOptString(object, key);
    const auto& member = jsonObject(object, key);
    require(member.is_object());
    require(jsonArray(object, key).is_array());
}

void roundTrip(const nlohmann::json& value, bool pretty) {
    KVError error;
    const auto text = toJsonText(value, pretty, &error);
    require(text.has_value());
    const auto reread = nlohmann::json::parse(*text, nullptr, false);
    require(!reread.is_discarded() && reread == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json parsed = parseJsonText(data, size, kMaxDepth);
    readEveryWay(parsed, "act");
    std::vector<const nlohmann::json*> pending = {&parsed};
    while (!pending.empty()) {
        const nlohmann::json* value = pending.back();
        pending.pop_back();
        if (value->is_object()) {
            for (const auto& item : value->items()) readEveryWay(*value, item.key());
        }
        if (value->is_structured()) {
            for (const auto& member : *value) pending.push_back(&member);
        }
    }
    roundTrip(parsed, true);
    roundTrip(parsed, false);

    // Values the app builds from other sources: text from any bytes, any double.
    nlohmann::json built = {{"text", std::string(reinterpret_cast<const char*>(data), size)}};
    if (size >= sizeof(double)) {
        double number;
        std::memcpy(&number, data, sizeof number);
        built["number"] = number;
    }
    KVError error;
    const auto text = toJsonText(built, true, &error);
    if (!text) require(error.domain == "KVJsonErrorDomain" && (error.code == 1 || error.code == 2));
    return 0;
}
