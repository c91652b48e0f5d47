// The simulated display's annotation against the app's annotation engine on loopback: the app's strokes
// told one line each, the state answered and announced, and the display's own strokes sent to the app.
#include "DisplayTestRig.h"
#include "annotation/KVAnnotationManager.h"
#include "kavelin-display/KeyCommands.h"

using namespace displaytest;

namespace {

// Serves as both the control delegate and the event delegate, so state changes and stroke points
// from the display land in a single call log, in the order they arrive.
class Recorder : public KVAnnotationControlDelegate, public KVAnnotationEventDelegate {
public:
    void didReceivedRemoteAnnotationState(bool on) override { calls.add(on ? "on" : "off"); }
    void didRemoteAnnotationDownWithPointX(uint16_t, uint16_t) override { calls.add("down"); }
    void didRemoteAnnotationMoveWithPointX(uint16_t, uint16_t) override { calls.add("move"); }
    void didRemoteAnnotationUpWithPointX(uint16_t, uint16_t) override { calls.add("up"); }
    // Counts exact matches in the log, so count("on") ignores "off", and a repeated call shows as
    // a number larger than one.
    size_t count(const std::string& call) const {
        const auto all = calls.lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), call));
    }
    sessiontest::CallLog calls;
};

class DisplayAnnotationTest : public ::testing::Test {
protected:
    // The manager is created on the rig's node manager only after connect() has returned 1, and
    // both delegates are set before any test sends anything, so no early answer is missed.
    void SetUp() override {
        ASSERT_EQ(rig.connect(), 1);
        manager = KVAnnotationManager::create(rig.nodeManager);
        manager->setControlDelegate(recorder);
        manager->setEventDelegate(recorder);
    }
    void points(uint8_t down, const std::vector<std::pair<uint16_t, uint16_t>>& at) {
        for (size_t i = 0; i < at.size(); ++i) {
            // The first point gets `down`, the last `down + 2`, and the points between get `down +
            // 1`; with 0xD1 and three points the actions are 0xD1, 0xD2, 0xD3. A single point
            // sends only the down action, and two points send down and up with no move.
            const uint8_t action = i == 0 ? down : i + 1 == at.size() ? down + 2 : down + 1;
            manager->sendEventMessageWithAction(action, at[i].first, at[i].second);
        }
    }

    Rig rig{named()};
    std::shared_ptr<KVAnnotationManager> manager;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

}  // namespace

TEST_F(DisplayAnnotationTest, TheAppsStrokesAreToldOneLineEach) {
    // Entering is answered with the display's state.
    manager->sendEnterAnnotationMessage(true);
    // The display answers the enter message with its own state, which reaches the recorder as
    // "on".
    ASSERT_TRUE(eventually([&] { return recorder->count("on") == 1; }));
    EXPECT_TRUE(rig.simulated->annotation().annotating());

    manager->sendSetPenColorMessageWithRed(0, 128, 255, KVViaTCP);
    // The colour arrives in the display's log as a JSON command whose components are written as
    // decimal strings.
    ASSERT_TRUE(rig.waitForLine(R"(pen colour {"act":6,"b":"255.000000","cmd":2,"g":"128.000000","r":"0.000000"})"));
    points(0xD1, {{32767, 16383}, {40000, 20000}, {49151, 16383}});
    // Coordinates are told as fractions of 65535: 32767 gives 0.500, 16383 gives 0.250, 49151
    // gives 0.750 and 20000 gives 0.305, the highest y among the three points.
    EXPECT_TRUE(rig.waitForLine("stroke on the screen with the colour (0, 128, 255), width 8: 3 points from "
                                "(0.500, 0.250) to (0.750, 0.250), covering x 0.500-0.750, y 0.250-0.305"));

    manager->sendSetEraserModeMessage(true, KVViaTCP);
    // Eraser mode reaches the display as a pen width of 50, and the next stroke is drawn as an
    // eraser at that width.
    ASSERT_TRUE(rig.waitForLine(R"(pen width {"act":6,"cmd":4,"width":50})"));
    points(0xD1, {{0, 0}, {65535, 65535}});
    EXPECT_TRUE(rig.waitForLine("stroke on the screen with the eraser, width 50: 2 points from (0.000, 0.000) to "
                                "(1.000, 1.000)"));

    std::vector<std::pair<uint16_t, uint16_t>> laser;
    // The x values run from 0 to 29000, so the last point is 29000 / 65535, which is 0.443; y is
    // 500 / 65535, which rounds to 0.008.
    for (uint16_t i = 0; i < 30; ++i) laser.emplace_back(1000 * i, 500);
    points(0xC1, laser);
    EXPECT_TRUE(rig.waitForLine("laser: 30 points from (0.000, 0.008) to (0.443, 0.008)"));

    // A stroke cut short by the next down is told as such; one on a slide says so.
    manager->sendPPTDownEventAtPointX(100, 100);
    // The slide down at (100, 100) starts a stroke, and 0xE1 opens another one before the first
    // has an up, so the first is told with "(no up)" at 100 / 65535, which rounds to 0.002.
    points(0xE1, {{6553, 6553}, {13107, 13107}});
    EXPECT_TRUE(rig.waitForLine("stroke on the slide with the eraser, width 50: 1 point from (0.002, 0.002) to "
                                "(0.002, 0.002), covering x 0.002-0.002, y 0.002-0.002 (no up)"));
    EXPECT_TRUE(rig.waitForLine("stroke on the slide with the eraser, width 50: 2 points from (0.100, 0.100)"));
    // Five strokes are finished: pen, eraser and laser on the screen, plus the two on the slide.
    EXPECT_EQ(rig.simulated->annotation().finishedStrokeCount(), 5u);

    manager->sendExitAnnotationMessage();
    ASSERT_TRUE(eventually([&] { return recorder->count("off") == 1; }));
    EXPECT_FALSE(rig.simulated->annotation().annotating());
}

// The keys announce the display's state and draw a stroke of its own on the app.
TEST_F(DisplayAnnotationTest, KeysAnnounceTheStateAndDrawOnTheApp) {
    // Pressing 'a' toggles the display's annotation state, and each change is announced to the
    // app, first "on" and then "off".
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'a'));
    ASSERT_TRUE(eventually([&] { return recorder->count("on") == 1; }));
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'a'));
    ASSERT_TRUE(eventually([&] { return recorder->count("off") == 1; }));

    // Pressing 'd' draws a circle on the app as one down, 47 moves and one up; the test waits for
    // the up, so all the moves have arrived by then.
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'd'));
    ASSERT_TRUE(eventually([&] { return recorder->count("up") == 1; }));
    EXPECT_EQ(recorder->count("down"), 1u);
    EXPECT_EQ(recorder->count("move"), 47u);
    EXPECT_TRUE(rig.hasLine("drawing a circle around (0.30, 0.35)"));

    // With no app connected, nothing goes out and the display says so.
    rig.nodeManager->closeConnection();
    ASSERT_TRUE(rig.waitForLine("disconnected by the app"));
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'a'));
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 'd'));
    EXPECT_TRUE(rig.hasLine("no app connected: annotation state not sent"));
    EXPECT_TRUE(rig.hasLine("no app connected: nothing drawn"));
}
