#include <gtest/gtest.h>

#include <string>

#include "ScreensTestSupport.h"
#include "platform/ui/Application.h"
#include "screens/connect/KVNodeListCell.h"
#include "support/PictureChecks.h"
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
    // The login as a person reads it: every text whole, the fields and the button on the screen, and the
    // typed password "secret" drawn as six dots.
    void expectLoginReadable(const platform::graphics::Image& image, const platform::graphics::Rect& screen) {
        auto& o = login()->outlets();
        for (const auto& label : {o.titleLabel.lock(), o.passwordLabel.lock(), o.savePasswordLabel.lock(),
                                  o.linkBtn.lock()->titleLabel(), o.cancelBtn.lock()->titleLabel()})
            EXPECT_TRUE(kvtest::showsWholeText(*label));
        for (const auto& view : std::initializer_list<platform::ui::ViewPtr>{o.passInputView.lock(), o.savePassOptionView.lock(),
                                                                              o.linkBtn.lock()})
            EXPECT_TRUE(kvtest::liesInside(*view, screen));
        const auto field = o.passwordText.lock();
        EXPECT_EQ(field->displayedText(), "\u2022\u2022\u2022\u2022\u2022\u2022");
        EXPECT_GT(kvtest::coloursIn(image, kvtest::frameInWindow(*field)), 4u) << "the dots are drawn";
    }
    // Distinct colours in a band of the window (points): more than a few means something is drawn there.
    static size_t coloursIn(const platform::graphics::Image& image, double top, double bottom, double left, double right) {
        return kvtest::coloursIn(image, {left, top, right - left, bottom - top}, 3);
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
    expectLoginReadable(image, window->bounds());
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
    const auto listed = window->render(2);
    ASSERT_TRUE(listed.writePNG(kvtest::renderPath("node-list-phone")));
    // The rows in view: short names whole, the long one cut short of its lock; the QR area's caption
    // whole beside them.
    const auto& table = list->tableView();
    for (long row = 0; row < 3; ++row) {
        const auto cell = std::dynamic_pointer_cast<KVNodeListCell>(table->cellForRow({0, row}));
        ASSERT_TRUE(cell);
        const auto name = cell->nameLabel();
        EXPECT_TRUE(kvtest::liesInside(*name, kvtest::frameInWindow(*table)));
        EXPECT_GT(kvtest::coloursIn(listed, kvtest::frameInWindow(*name)), 4u) << name->text();
        if (name->text().size() < 30) {
            EXPECT_TRUE(kvtest::showsWholeText(*name));
        }
        const auto lock = cell->encryptedImageView();
        if (!lock->isHidden()) {
            EXPECT_FALSE(kvtest::frameInWindow(*lock).intersects(kvtest::frameInWindow(*name)));
        }
    }
    const auto caption = list->outlets().qrCodeLabel.lock();
    EXPECT_TRUE(kvtest::showsWholeText(*caption));
    EXPECT_TRUE(kvtest::liesInside(*caption, window->bounds()));

    input->tap(rowCenter(0));  // did not say whether it asks: taken as asking
    ASSERT_TRUE(waitFor([&] { return login() != nullptr; }));
    advance(kTransitionDuration);
    platform::ui::Application::shared().insertText("secret");
    const auto asking = window->render(2);
    ASSERT_TRUE(asking.writePNG(kvtest::renderPath("login-phone")));
    expectLoginReadable(asking, window->bounds());
}

}  // namespace
