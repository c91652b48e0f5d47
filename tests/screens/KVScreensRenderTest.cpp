#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ScreensTestSupport.h"
#include "platform/ui/Application.h"
#include "support/RenderPath.h"

using platform::ui::kTransitionDuration;

namespace {

class Render : public screentest::AppScreensTest {
protected:
    Render() { displayAnswersDiscovery = false; }

    void showDisplays() {
        struct Display {
            const char* name;
            const char* address;
            int needPassword;
        };
        int i = 0;
        // Loopback addresses: nothing here may reach another host.
        for (const Display& d : {Display{"Room 101 Panel", "127.0.0.20", 0}, Display{"教室 204 显示器", "127.0.0.34", 1},
                                 Display{"Physics Lab — Interactive Display with a Very Long Name That Goes On", "127.0.0.7", -1},
                                 Display{"قاعة المحاضرات", "127.0.0.51", 0}}) {
            auto node = std::make_shared<KVNode>(d.name, "UID-" + std::to_string(i++), d.address);
            node->setNeedPassword(d.needPassword);
            nodeManager->updateNode(node);
        }
        ASSERT_EQ(4u, list->rows().size());
    }
    // Distinct colours in a band of the picture (pixels of the window at scale 2): more than a few
    // means something is drawn there.
    static size_t coloursIn(const platform::graphics::Image& image, double top, double bottom, double left, double right) {
        std::set<uint32_t> colours;
        for (int y = static_cast<int>(top * 2); y < static_cast<int>(bottom * 2); y += 3)
            for (int x = static_cast<int>(left * 2); x < static_cast<int>(right * 2); x += 3) {
                const auto p = image.pixel(x, y);
                colours.insert(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
            }
        return colours.size();
    }
};

TEST_F(Render, TheDisplayListTheLoginAndTheMask) {
    showDisplays();
    auto image = window->render(2);
    ASSERT_TRUE(image.writePNG(kvtest::renderPath("node-list")));
    EXPECT_GT(coloursIn(image, 64 + 20, 64 + 52, 84, 600), 10u);  // the first row's name

    // The login over the list, with the keyboard on the password field.
    input->tap(rowCenter(3));  // asks for a password, none saved
    ASSERT_TRUE(waitFor([&] { return login() != nullptr; }));
    advance(kTransitionDuration);
    platform::ui::Application::shared().insertText("secret");
    image = window->render(2);
    ASSERT_TRUE(image.writePNG(kvtest::renderPath("login")));
    login()->dismiss();
    advance(kTransitionDuration);

    // The mask over a screen.
    connectDirectly();
    nav->naviToMainLauncherView();
    advance(kTransitionDuration);
    ASSERT_TRUE(link->sendLocked(true));
    ASSERT_TRUE(waitFor([&] { return nav->lockedMaskView() && nav->lockedMaskView()->window(); }));
    image = window->render(2);
    ASSERT_TRUE(image.writePNG(kvtest::renderPath("locked-mask")));
    EXPECT_GT(coloursIn(image, 768 / 2 + 30, 768 / 2 + 90, 100, 900), 10u);  // the hint
}

class RenderOnAPhone : public Render {
protected:
    void configureScreen() override {
        platform::ui::Application::shared().setDeviceKind(platform::ui::DeviceKind::Phone);
        platform::ui::Application::shared().setScreen({568, 320}, 2.0);
    }
};

TEST_F(RenderOnAPhone, TheDisplayListAndTheLogin) {
    showDisplays();
    ASSERT_TRUE(window->render(2).writePNG(kvtest::renderPath("node-list-phone")));
    input->tap(rowCenter(0));  // did not say whether it asks: taken as asking
    ASSERT_TRUE(waitFor([&] { return login() != nullptr; }));
    advance(kTransitionDuration);
    ASSERT_TRUE(window->render(2).writePNG(kvtest::renderPath("login-phone")));
}

}  // namespace
