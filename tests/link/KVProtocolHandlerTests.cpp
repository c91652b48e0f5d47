/*
 * Tests how KVProtocolHandler turns a received payload into an action, hands it to the handler
 * registered for its category and then posts a notification, and what it writes on the wire when
 * sending. The fixture builds a loopback transport and a handler with recording handlers for
 * categories 0, 1, 4 and 208. It also adds an observer, and the handlers and the observer all
 * append to one EventLog. Each test calls service directly and compares the log, so the order of
 * the handler's line and the notification line is checked. The send tests point the transport at a
 * OneShotListener and read back the bytes it received.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "link/KVProtocolHandler.h"
#include "link/LinkTestSupport.h"
#include "platform/foundation/NotificationCenter.h"

using namespace linktest;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;

namespace {

// Writes every call, and every received-action notification, into one shared log, so that the order of
// the handler's work and the notification is visible.
struct EventLog {
    // One line per handler call or notification, in arrival order; tests clear it before each
    // payload they check.
    std::vector<std::string> events;
};

// Reports each action as one log line that starts with its own name, so a test can tell which
// registered handler got it.
class RecordingHandler : public KVProtocolActionHandler {
public:
    RecordingHandler(std::string name, std::shared_ptr<EventLog> log) : name_(std::move(name)), log_(std::move(log)) {}
    void processJsonAction(const KVJsonAction& action) override {
        // The line reads "<name> json <category>/<command> <dict> from <host>"; a dictionary that
        // did not parse dumps as "null", as the table's parse-failure cases expect.
        log_->events.push_back(name_ + " json " + std::to_string(action.category()) + "/" +
                               std::to_string(action.command()) + " " + action.jsonDict().dump() + " from " +
                               action.host());
    }
    void processBytesAction(const KVBytesAction& action) override {
        // Renders the data as lowercase hex, two digits per byte; the payload {0x00, 0x00} logs as
        // "00", so the leading envelope byte is not part of the data.
        std::string hex;
        // Two hex digits plus snprintf's terminating NUL.
        char digits[3];
        for (uint8_t byte : action.data()) {
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        log_->events.push_back(name_ + " bytes " + std::to_string(action.category()) + "/" +
                               std::to_string(action.command()) + " " + hex + " from " + action.host());
    }

private:
    std::string name_;
    std::shared_ptr<EventLog> log_;
};

// Builds a JSON payload: envelope byte 0x01 followed by the raw text, so "{}" becomes 01 7B 7D;
// bytes payloads in the tests start with 0x00 instead.
Bytes jsonPayload(const std::string& text) {
    Bytes payload{0x01};
    payload.insert(payload.end(), text.begin(), text.end());
    return payload;
}

class ProtocolHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        transport = KVTransportService::create(loopbackConfig());
        handler = std::make_shared<KVProtocolHandler>(transport, center);
        // Categories other than these four, such as the table's 0x20 case, reach no handler but
        // are still announced.
        for (unsigned category : {0u, 1u, 4u, 208u}) {
            handler->registerActionHandler(category,
                                           std::make_shared<RecordingHandler>("h" + std::to_string(category), log));
        }
        // The token is kept in a field so the observer stays registered for the whole test; it
        // dumps userInfo, which is how the tests see the host it carries.
        observer = center.addObserver(KVProtocolHandlerDidReceiveActionNotification, [this](const Notification& n) {
            log->events.push_back("notified " + n.userInfo.dump());
        });
    }

    // Members are destroyed in reverse order, so the observer token, handler and transport all go
    // before the center they use.
    NotificationCenter center;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<KVTransportService> transport;
    std::shared_ptr<KVProtocolHandler> handler;
    platform::foundation::ObserverToken observer;
};

// Received payload -> action -> handler, and the notification after it.
TEST_F(ProtocolHandlerTest, PayloadToActionTable) {
    // The notification's userInfo carries only the sending host.
    const std::string notified = R"(notified {"host":"10.0.0.5"})";
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"json verify result",
         jsonPayload(R"({"act":1,"cmd":22,"result":1,"uid":"x"})"),
         {R"(h1 json 1/22 {"act":1,"cmd":22,"result":1,"uid":"x"} from 10.0.0.5)", notified}},
        {"annotation stroke bytes", {0x00, 0xD1, 0x12, 0x34, 0x56, 0x78}, {"h208 bytes 208/1 d112345678 from 10.0.0.5", notified}},
        {"heartbeat bytes", {0x00, 0x00}, {"h0 bytes 0/0 00 from 10.0.0.5", notified}},
        {"category 0x20 has no handler", {0x00, 0x23, 0x01}, {notified}},
        {"unknown envelope", {0x02, 0x7B, 0x7D}, {notified}},
        {"json without act", jsonPayload(R"({"cmd":5})"), {R"(h0 json 0/5 {"cmd":5} from 10.0.0.5)", notified}},
        {"json that does not parse", jsonPayload(R"({"act":1,)"), {"h0 json 0/0 null from 10.0.0.5", notified}},
        {"json that is not an object", jsonPayload("[1,22]"), {"h0 json 0/0 null from 10.0.0.5", notified}},
        {"act and cmd as numeric text", jsonPayload(R"({"act":"4","cmd":"2"})"),
         {R"(h4 json 4/2 {"act":"4","cmd":"2"} from 10.0.0.5)", notified}},
        {"empty payload", {}, {notified}},
        {"bytes envelope alone", {0x00}, {notified}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->events.clear();
        // service runs synchronously here: the handler's line and the notification are already in
        // the log when it returns.
        handler->service(*transport, c.payload, "10.0.0.5");
        EXPECT_EQ(log->events, c.expected);
    }
}

// Nesting no message of the protocol needs is treated like text that does not parse; writing it to the
// log would otherwise recurse level by level and run the queue thread out of stack.
TEST_F(ProtocolHandlerTest, DeeplyNestedJsonCountsAsNotParsed) {
    // Builds the text with depth levels of empty arrays, e.g. depth 2 gives
    // {"act":1,"cmd":22,"a":[[]]}.
    const auto nested = [](size_t depth) {
        return R"({"act":1,"cmd":22,"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    handler->service(*transport, jsonPayload(nested(20000)), "10.0.0.5");
    EXPECT_EQ(log->events, (std::vector<std::string>{"h0 json 0/0 null from 10.0.0.5", R"(notified {"host":"10.0.0.5"})"}));

    // A few levels are an ordinary message.
    log->events.clear();
    handler->service(*transport, jsonPayload(nested(8)), "10.0.0.5");
    ASSERT_FALSE(log->events.empty());
    // rfind with position 0 is a prefix check: the action reached h1 with category 1, command 22.
    EXPECT_EQ(log->events.front().rfind("h1 json 1/22 ", 0), 0u) << log->events.front();
}

// Any host can send large messages as fast as it likes: a log line shows at most the first 64 bytes of a
// payload, and each kind of line is written at most once a second.
TEST_F(ProtocolHandlerTest, FloodOfMessagesDoesNotFloodTheLog) {
    // 4096 bytes with envelope 0x02, which is not a known envelope, so every copy goes to the
    // unknown-action log line.
    Bytes unknown(4096, 0x5A);
    unknown[0] = 0x02;
    const Bytes json = jsonPayload(R"({"act":1,"cmd":99,"pad":")" + std::string(4000, 'x') + R"("})");
    const auto start = std::chrono::steady_clock::now();
    // Captures the handler's log lines, which go to stderr.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 500; ++i) {
        handler->service(*transport, unknown, "10.0.0.5");
        handler->service(*transport, json, "10.0.0.5");
    }
    const std::string output = testing::internal::GetCapturedStderr();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<std::string> unknownLines, jsonLines;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // A 64-byte cap in hex is 128 characters, so a full line stays well under 300.
        EXPECT_LT(line.size(), 300u) << line;
        if (line.find("Unknow action <025a5a5a") != std::string::npos) unknownLines.push_back(line);
        if (line.find("Got json action:{") != std::string::npos) jsonLines.push_back(line);
    }
    // One line of each kind per started second, e.g. 0.4 s elapsed allows 1 line of each kind.
    const size_t allowed = static_cast<size_t>(seconds) + 1;
    ASSERT_FALSE(unknownLines.empty());
    ASSERT_FALSE(jsonLines.empty());
    EXPECT_LE(unknownLines.size(), allowed);
    EXPECT_LE(jsonLines.size(), allowed);
    EXPECT_NE(unknownLines.front().find("... (4096 bytes)"), std::string::npos) << unknownLines.front();
    // 500 rounds give 500 json handler lines and 1000 notifications; the unknown payloads reach no
    // handler.
    EXPECT_EQ(log->events.size(), 1500u) << "every message is still handled and announced";
}

TEST_F(ProtocolHandlerTest, UnknownHostPostsNothing) {
    // With an empty host the handler still runs but no notification is posted.
    handler->service(*transport, {0x00, 0x00}, "");
    EXPECT_EQ(log->events, std::vector<std::string>{"h0 bytes 0/0 00 from "});
}

// A later registration replaces the earlier one, which the handler then no longer holds.
TEST_F(ProtocolHandlerTest, RegistrationReplaces) {
    auto older = std::make_shared<RecordingHandler>("older", log);
    auto newer = std::make_shared<RecordingHandler>("newer", log);
    // The weak pointer shows whether the handler still holds the older registration once the test
    // drops its own reference.
    std::weak_ptr<RecordingHandler> olderWeak = older;
    handler->registerActionHandler(4u, older);
    // Handler-first overload; it replaces the category 4 entry just like the category-first one.
    handler->registerActionHandler(newer, 4u);  // either argument order
    older.reset();
    EXPECT_TRUE(olderWeak.expired());
    handler->service(*transport, jsonPayload(R"({"act":4,"cmd":1})"), "h");
    EXPECT_EQ(log->events.front(), R"(newer json 4/1 {"act":4,"cmd":1} from h)");
    handler->unregisterActionHandlerForCategory(4);
    EXPECT_EQ(handler->actionHandlerForCategory(4), nullptr);
}

// What goes on the wire for a JSON and a bytes action by TCP.
TEST_F(ProtocolHandlerTest, SentFrames) {
    KVLinkConfig config = loopbackConfig();
    OneShotListener display;
    // TCP sends from this handler go to the listener's port.
    config.displayTcpPort = display.port();
    auto sender = std::make_shared<KVProtocolHandler>(KVTransportService::create(config), center);

    ASSERT_TRUE(sender->sendJsonAction({{"act", 1}, {"cmd", 5}}, "127.0.0.1", KVViaTCP));
    auto wire = display.readConnection();
    ASSERT_TRUE(wire);
    ASSERT_GE(wire->size(), 3u);
    // The first two bytes are a big-endian length that counts the whole frame, length bytes
    // included: 2 + 1 + text.
    const size_t length = (size_t((*wire)[0]) << 8) | (*wire)[1];
    EXPECT_EQ(length, wire->size());
    EXPECT_EQ((*wire)[2], 0x01);
    const std::string text(wire->begin() + 3, wire->end());
    // The JSON is sent pretty-printed, so the text contains newlines.
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";
    EXPECT_EQ(nlohmann::json::parse(text), (nlohmann::json{{"act", 1}, {"cmd", 5}}));

    ASSERT_TRUE(sender->sendBytesAction({0xD1, 0x00, 0x01, 0x00, 0x02}, "127.0.0.1", KVViaTCP));
    wire = display.readConnection();
    ASSERT_TRUE(wire);
    // The frame is 5 data bytes, the 0x00 envelope and 2 length bytes: 8 in all, sent as 00 08.
    EXPECT_EQ(*wire, (Bytes{0x00, 0x08, 0x00, 0xD1, 0x00, 0x01, 0x00, 0x02}));
}

// A dictionary that cannot be written is not sent: NO with the writer's error, no exception.
TEST_F(ProtocolHandlerTest, UnwritableJsonReturnsItsError) {
    KVLinkConfig config = loopbackConfig();
    OneShotListener display;
    config.displayTcpPort = display.port();
    auto sender = std::make_shared<KVProtocolHandler>(KVTransportService::create(config), center);
    KVError error;
    // C3 28 is not valid UTF-8, so writing the dictionary as JSON fails.
    EXPECT_FALSE(sender->sendJsonAction({{"act", 1}, {"name", std::string("bad \xC3\x28 text")}}, "127.0.0.1",
                                        KVViaTCP, &error));
    EXPECT_FALSE(error.domain.empty());
    // Nothing arrives within 200 ms, so no frame was sent.
    EXPECT_FALSE(display.readConnection(std::chrono::milliseconds(200)));
    // Transport failures leave the error alone.
    KVError untouched;
    // With 7 in the transport argument the send fails, and the error passed in stays default.
    EXPECT_FALSE(sender->sendJsonAction({{"act", 1}}, "127.0.0.1", 7, &untouched));
    EXPECT_EQ(untouched, KVError{});
}

}  // namespace
