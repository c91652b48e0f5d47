// The simulated display's QR code: what it says, and the app reading it from the picture file through
// the camera layer, decoding it, finding the display and connecting.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "kavelin-display/DisplayOptions.h"
#include "kavelin-display/DisplayQRCode.h"
#include "kavelin-display/SimulatedDisplay.h"
#include "link/KVNodeManager.h"
#include "link/KVProtocolHandler.h"
#include "link/KVTransportService.h"
#include "platform/camera/CaptureMetadataOutput.h"
#include "platform/camera/CaptureSession.h"
#include "platform/foundation/NotificationCenter.h"
#include "screens/connect/KVQRCodeDecoder.h"
#include "support/SessionTestSupport.h"
#include "support/TempHome.h"

using namespace platform::camera;
using namespace std::chrono_literals;

namespace {

// The text of the first QR code a camera showing `path` reads.
class FirstCode : public CaptureMetadataOutputObjectsDelegate {
public:
    // Called on the queue given to the output in readWithTheCamera. Only the first code's text is
    // kept, so later frames of the same picture change nothing, and waiters are woken on every
    // call.
    void captureOutput(CaptureMetadataOutput&, const std::vector<MetadataObject>& objects) override {
        std::lock_guard lock(mutex_);
        if (!text_) text_ = objects.front().stringValue;
        changed_.notify_all();
    }
    std::optional<std::string> wait() {
        std::unique_lock lock(mutex_);
        // Waits at most 30 seconds and returns an empty optional when no code was read in that
        // time, which the test turns into a failed assertion.
        changed_.wait_for(lock, 30s, [&] { return text_.has_value(); });
        return text_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> text_;
};

// Builds a capture session whose only input is a device showing the file at `path`, with a
// metadata output limited to QR codes, and blocks until the first code is read or the wait runs
// out.
std::optional<std::string> readWithTheCamera(const std::filesystem::path& path) {
    auto session = CaptureSession::create();
    session->addInput(CaptureDeviceInput::create(CaptureDevice::fileDevice(path)));
    auto output = CaptureMetadataOutput::create();
    auto reader = std::make_shared<FirstCode>();
    // The reader is shared with the output and called on its own serial queue, which is why
    // FirstCode guards its text with a mutex.
    output->setMetadataObjectsDelegate(reader, platform::foundation::SerialQueue::create("testQRCode.metadata"));
    output->setMetadataObjectTypes({kMetadataObjectTypeQRCode});
    session->addOutput(output);
    // The session must be running for the file's frames to reach the reader. It is stopped once
    // the text is in hand or the wait has given up.
    session->startRunning();
    auto text = reader->wait();
    session->stopRunning();
    return text;
}

}  // namespace

// The content holds the listening address, the UID's tail and the name, and leaves the password
// empty. The expected text checks the exact encoding that the app's decoder reads.
TEST(DisplayQRCode, SaysWhereTheDisplayListensAndWhoItIsButNotItsPassword) {
    auto content = kvdisplay::displayQRCodeContent("192.168.1.20", "SIMULATED-DISPLAY-0001", "Classroom");
    EXPECT_EQ(content.addresses, std::vector<std::string>{"192.168.1.20"});
    EXPECT_EQ(content.uidSuffix, "LAY-0001");  // the last eight characters
    EXPECT_FALSE(content.password);
    EXPECT_EQ(kvtest::qrCodeText(content), "iwKgBFA==\nuLAY-0001\nsClassroom");
    // A UID shorter than eight characters, such as the five of SHORT, is kept whole.
    EXPECT_EQ(kvdisplay::displayQRCodeContent("127.0.0.1", "SHORT", std::nullopt).uidSuffix, "SHORT");

    // Listening everywhere: every address of the host, loopback last.
    content = kvdisplay::displayQRCodeContent("0.0.0.0", "X", std::nullopt);
    ASSERT_FALSE(content.addresses.empty());
    EXPECT_EQ(content.addresses.back(), "127.0.0.1");
    EXPECT_LE(content.addresses.size(), KVQRCodeDecoder::kMaxAddresses);
}

// The option takes one argument, the picture's path. Without the option no path is set, and the
// option without its argument is an error.
TEST(DisplayQRCode, TheOptionNamesTheFile) {
    auto parsed = kvdisplay::parseDisplayOptions({"--qr-code", "/tmp/display-code.png"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.qrCodePath, "/tmp/display-code.png");
    EXPECT_FALSE(kvdisplay::parseDisplayOptions({}).options.qrCodePath);
    EXPECT_NE(kvdisplay::parseDisplayOptions({"--qr-code"}).error, "");
    // The usage text names the option together with its argument.
    EXPECT_NE(kvdisplay::displayUsage().find("--qr-code FILE"), std::string::npos);
}

// Follows the whole path: the simulated display writes its QR picture, the app reads it through
// the file camera, decodes the addresses and UID tail, verifies the node and connects.
TEST(DisplayQRCode, TheAppReadsThePictureFindsTheDisplayAndConnects) {
    kvtest::TempHome home;
    kvtest::FakeDisplay display;
    ASSERT_TRUE(display.start());
    platform::foundation::NotificationCenter center;
    KVLinkConfig config = sessiontest::loopbackLinkConfig(display);
    auto transport = KVTransportService::create(config);
    auto handler = std::make_shared<KVProtocolHandler>(transport, center);
    transport->setDelegate(handler);
    ASSERT_TRUE(transport->start());
    auto nodeManager = KVNodeManager::create(handler, config, sessiontest::testNodeEnvironment(center));
    std::vector<std::string> lines;
    std::mutex linesMutex;
    kvdisplay::SimulatedDisplay::Options options;
    options.identity = {.name = "Salle 12", .uid = "SIMULATED-DISPLAY-0012", .ver = "2.0"};
    // An hour between heartbeats keeps them out of this test.
    options.heartbeatPeriod = 3600s;
    options.log = [&](const std::string& line) {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    };
    auto simulated = std::make_unique<kvdisplay::SimulatedDisplay>(
        display, kvtest::AppEndpoint{"127.0.0.1", transport->boundUdpPort(), transport->boundTcpPort()}, options);

    // The display writes its code, as kavelin-display --qr-code does, and says where.
    const auto path = home.path() / "display-code.png";
    kvdisplay::showQRCode(*simulated, path, "127.0.0.1", "SIMULATED-DISPLAY-0012");
    {
        std::lock_guard lock(linesMutex);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("KAVELIN_CAMERA_SOURCE=" + path.string()), std::string::npos) << lines.back();
    }

    // The app: the camera shows the picture, the code is read and decoded, the check finds the display.
    const auto text = readWithTheCamera(path);
    // No text means the camera gave up after the reader's 30-second wait.
    ASSERT_TRUE(text);
    // The decoded payload is JSON. Its iparray holds the address list, and uidsuffix holds the UID
    // tail that verifyNodes matches against the nodes it reaches.
    const auto payload = KVQRCodeDecoder::decodeString(*text);
    std::vector<std::string> addresses = payload.at("iparray").get<std::vector<std::string>>();
    EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.1"});
    std::shared_ptr<KVNode> found;
    // The test checks `found` right after this call, so it expects the callback to have run by the
    // time verifyNodes returns.
    nodeManager->verifyNodes(addresses, payload.at("uidsuffix").get<std::string>(),
                             [&](std::shared_ptr<KVNode> node) { found = std::move(node); });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uid(), "SIMULATED-DISPLAY-0012");
    int result = -100;
    nodeManager->connectToNode(found, std::nullopt, [&](int r) { result = r; });
    // 1 is the display's verify result that these tests take as connected. -100 would remain if
    // the callback never ran.
    EXPECT_EQ(result, 1);

    // Teardown follows the rig's order. The transport is stopped and drained, the fake display
    // stops before the simulated display that answers through it is freed, and the connected node
    // is cleared.
    transport->stop();
    transport->waitUntilIdle();
    display.stop();
    simulated.reset();
    nodeManager->setConnectedNode(nullptr);
    // Unregistering the action handlers breaks the ring of shared pointers between the handler
    // registry and the node manager, so both can be freed.
    for (unsigned category : {0u, 1u, 3u}) handler->unregisterActionHandlerForCategory(category);
}
