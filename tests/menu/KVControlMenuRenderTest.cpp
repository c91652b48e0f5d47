/*
 * Renders the window on a 1024 × 768 screen at scale 2 in three menu states (closed, colour panel
 * up, panel open). Each image is written to a PNG path from renderPath, and single pixels are
 * sampled to check the backdrop's dimming, the red colour button and the panel drawn over the
 * backdrop. The rows use the bundle's icons and localized titles, in annotation mode, with row 2
 * as a toggle switched on before showing.
 */
#include <gtest/gtest.h>

#include <array>

#include "ControlMenuTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "support/RenderPath.h"

using platform::graphics::Color;
using platform::graphics::Image;

namespace {

// Turns a point into a pixel by the image's scale and reads four bytes from a buffer packed at 4
// bytes per pixel, row after row; at scale 2, point (100, 100) is byte offset (200 × width + 200)
// × 4. Callers must pass points inside the image.
std::array<uint8_t, 4> pixel(const Image& image, double x, double y) {
    const int px = static_cast<int>(x * image.scale());
    const int py = static_cast<int>(y * image.scale());
    const uint8_t* p = image.data() + (static_cast<size_t>(py) * image.width() + px) * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST_F(ControlMenuTest, RendersTheOpenMenuAndItsColourPanel) {
    // Scale 2 doubles every pixel coordinate sampled below, and the window is resized to the new
    // screen bounds.
    platform::ui::Application::shared().setScreen({1024, 768}, 2.0);
    window->setFrame(platform::ui::Application::shared().screenBounds());
    screen->view()->setBackgroundColor(Color::white());
    auto& bundle = platform::foundation::Bundle::main();
    std::vector<KVControlMenuItemPtr> rows = {
        std::make_shared<KVControlMenuItem>("controlmenu_annotation_enabled.png",
                                            bundle.localizedString("kv_control_menu_annotation")),
        std::make_shared<KVControlMenuItem>("controlmenu_laserpen_enabled.png", "controlmenu_laserpen_disabled.png",
                                            false, bundle.localizedString("kv_control_menu_laserpen")),
        std::make_shared<KVControlMenuItem>("controlmenu_spotlight_on.png",
                                            bundle.localizedString("kv_control_menu_spotlight")),
        std::make_shared<KVControlMenuItem>("controlmenu_keyboard.png",
                                            bundle.localizedString("kv_control_menu_keyboard")),
        std::make_shared<KVControlMenuItem>("controlmenu_screenshot.png",
                                            bundle.localizedString("kv_control_menu_screenshot")),
        std::make_shared<KVControlMenuItem>("controlmenu_mainlauncher.png",
                                            bundle.localizedString("kv_control_menu_homepage")),
    };
    // Annotation mode on with row 2 as the only toggle, and selecting it before showing makes it
    // draw as selected.
    menu->setupWithItems(rows, true, {2});
    menu->menuListSelectItemAtIndex(2);

    menu->showInView(screen->view());
    const Image closed = window->render();
    ASSERT_TRUE(closed.writePNG(kvtest::renderPath("menu-closed")));
    // Closed: nothing dims the screen.
    EXPECT_EQ(pixel(closed, 100, 100), (std::array<uint8_t, 4>{255, 255, 255, 255}));

    openColourPanel();
    const Image colours = window->render();
    ASSERT_TRUE(colours.writePNG(kvtest::renderPath("menu-colours")));
    // The backdrop dims the screen to 30 %; the red button shows the pen's red.
    EXPECT_NEAR(pixel(colours, 100, 100)[0], 77, 2);
    // The colour panel's first subview is the red button, and its centre is converted to window
    // points before sampling.
    const auto& red = *menu->annotationButtonView()->subviews()[0];
    const auto middle = red.convertPointTo(red.bounds().center(), nullptr);
    EXPECT_EQ(pixel(colours, middle.x, middle.y), (std::array<uint8_t, 4>{255, 0, 0, 255}));

    // The colour panel is closed and the menu opened again with open(), so the third image shows
    // the plain list.
    menu->hide();
    input->wait(1.0);
    open();
    const Image opened = window->render();
    ASSERT_TRUE(opened.writePNG(kvtest::renderPath("menu-open")));
    EXPECT_NEAR(pixel(opened, 100, 100)[0], 77, 2);
    // The panel is drawn undimmed, over the backdrop.
    const auto panel = pixel(opened, 1024 - 10, 20);
    EXPECT_LT(panel[0], 60);
    EXPECT_GT(panel[2], panel[0]);
}
