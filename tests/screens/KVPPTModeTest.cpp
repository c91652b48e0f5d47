/*
 * Tests the presentation-mode chooser screen. It checks that PowerPoint is chosen at the start,
 * that touching a row moves the choice, and that play pushes the chosen row's screen and sends
 * that row's command. It also covers back returning to the launcher, with or without one in the
 * stack, and layout on a tablet and a phone. The fixture helpers all take a chooser from
 * openChooser, which has run a layout pass first so that rows have frames before their positions
 * or cells are read.
 */
#include <gtest/gtest.h>

#include "RemoteShowTestSupport.h"
#include "platform/graphics/Image.h"
#include "screens/present/KVPPTModeCell.h"
#include "support/RenderPath.h"

using platform::graphics::Image;
using platform::graphics::Point;
using platform::ui::kTransitionDuration;

namespace {

class PPTMode : public screentest::RemoteShowScreensTest {
protected:
    // withLauncher false opens the chooser straight from the root, so the back test can see the
    // router build a launcher that was never in the stack.
    std::shared_ptr<KVPPTModeViewController> openChooser(bool withLauncher = true) {
        if (withLauncher) open(&KVNavigationController::naviToMainLauncherView);
        open(&KVNavigationController::naviToPPTModeView);
        auto chooser = top<KVPPTModeViewController>();
        EXPECT_TRUE(chooser);
        if (chooser) window->layoutPass();
        return chooser;
    }
    static Point rowCenter(const KVPPTModeViewController& chooser, long row) {
        const auto table = chooser.pptModeTableview();
        // Row rects are in the table's own coordinates; converting to nullptr gives window
        // coordinates, which is what the injected touches in these tests use.
        const auto rect = table->convertRectTo(table->rectForRow({0, row}), nullptr);
        return {rect.midX(), rect.midY()};
    }
    static std::shared_ptr<KVPPTModeCell> cell(const KVPPTModeViewController& chooser, long row) {
        // The cast yields null for a cell of any other class, and leadings dereferences the result
        // without a check.
        return std::dynamic_pointer_cast<KVPPTModeCell>(chooser.pptModeTableview()->cellForRow({0, row}));
    }
    void tapPlay(const KVPPTModeViewController& chooser) {
        tapView(chooser.playbackButton());
        // Waiting out the transition lets the push finish before the tests read the top screen.
        advance(kTransitionDuration);
    }
    // Which rows show their chosen picture, and how far each has slid.
    static std::vector<double> leadings(const KVPPTModeViewController& chooser) {
        std::vector<double> out;
        // Only the selected row's picture is slid in: 20 on a tablet and 15 on a phone, as the
        // tests expect, and 0 for every other row.
        for (long row = 0; row < 3; ++row) out.push_back(cell(chooser, row)->contentImageLeadingConstraint());
        return out;
    }
};

}  // namespace

// PowerPoint is chosen from the start: play at once goes to the slide show.
TEST_F(PPTMode, PlayAtOnceOpensTheSlideShow) {
    auto chooser = openChooser();
    EXPECT_EQ(chooser->selectedIndex(), 0);
    EXPECT_EQ(leadings(*chooser), (std::vector<double>{20, 0, 0}));
    EXPECT_EQ(cell(*chooser, 0)->contentImageView()->image(), Image::named("ppt_mode_powerpoint_selected.png"));
    EXPECT_EQ(cell(*chooser, 2)->contentImageView()->image(), Image::named("ppt_mode_wps_deselected.png"));
    tapPlay(*chooser);
    EXPECT_EQ(topName(), "KVPPTViewController");
    EXPECT_TRUE(waitForCommand(0));
    EXPECT_TRUE(analyticsHas("event courseware_ppt_mode_enter_page"));
    EXPECT_TRUE(analyticsHas("event courseware_click_start_play"));
}

// The choice follows the finger as it touches a row, even when it then slides off and lifts elsewhere.
TEST_F(PPTMode, TouchingARowChoosesItAndPlayOpensItsScreen) {
    auto chooser = openChooser();
    const Point wps = rowCenter(*chooser, 2);
    input->down(1, wps);
    EXPECT_EQ(chooser->selectedIndex(), 2);
    // Sliding 400 points off the row and lifting there must not move the choice, because the row
    // was already chosen on touch down.
    input->move(1, {wps.x, wps.y + 400});
    input->up(1, {wps.x, wps.y + 400});
    EXPECT_EQ(chooser->selectedIndex(), 2);
    EXPECT_EQ(leadings(*chooser), (std::vector<double>{0, 0, 20}));
    EXPECT_TRUE(chooser->pptModeItemArray()[2]->isSelected());
    EXPECT_FALSE(chooser->pptModeItemArray()[0]->isSelected());
    tapPlay(*chooser);
    ASSERT_TRUE(top<KVWPSViewController>());
    EXPECT_TRUE(waitForCommand(12));

    // Brought back through the router, the chooser keeps its choice; then the whiteboard.
    open(&KVNavigationController::naviToPPTModeView);
    // The router brings back the same chooser instance rather than a fresh one, which is why the
    // choice of row 2 survives.
    EXPECT_EQ(top<KVPPTModeViewController>(), chooser);
    EXPECT_EQ(chooser->selectedIndex(), 2);
    input->tap(rowCenter(*chooser, 1));
    tapPlay(*chooser);
    ASSERT_TRUE(top<KVQuilletViewController>());
    EXPECT_TRUE(waitForCommand(9));
}

TEST_F(PPTMode, BackReturnsToTheLauncherOrOpensOne) {
    auto chooser = openChooser();
    tapView(chooser->backButton());
    advance(kTransitionDuration);
    EXPECT_EQ(topName(), "launcher");
    // After the launcher's pop the stack holds 2 controllers; the later case expects 3, so there a
    // launcher was pushed rather than popped back to.
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    // No launcher in the stack: the router makes one.
    nav->popToRootViewController(false);
    chooser = openChooser(false);
    tapView(chooser->backButton());
    advance(kTransitionDuration);
    EXPECT_EQ(topName(), "launcher");
    EXPECT_EQ(nav->viewControllers().size(), 3u);
    EXPECT_TRUE(analyticsHas("event courseware_click_back"));
}

TEST_F(PPTMode, RendersOnATabletAndAPhone) {
    auto chooser = openChooser();
    input->tap(rowCenter(*chooser, 1));
    ASSERT_TRUE(window->render(2).writePNG(kvtest::renderPath("ppt-mode")));
    for (long row = 0; row < 3; ++row) {
        const auto label = cell(*chooser, row)->titleLabel();
        // A title laid out as exactly one line equal to its whole text is neither wrapped nor cut.
        EXPECT_EQ(label->displayedLines(), std::vector<std::string>{label->text()});
    }

    // usePhone comes before openChooser so the chooser is laid out again with phone metrics, which
    // move the slid-in offset to 15.
    usePhone();
    chooser = openChooser();
    ASSERT_TRUE(window->render(2).writePNG(kvtest::renderPath("ppt-mode-phone")));
    const auto bounds = chooser->view()->bounds();
    EXPECT_TRUE(bounds.contains(chooser->pptModeTableview()->frame()));
    EXPECT_TRUE(bounds.contains(chooser->playbackView()->frame()));
    EXPECT_EQ(leadings(*chooser), (std::vector<double>{15, 0, 0}));
    for (long row = 0; row < 3; ++row) {
        const auto label = cell(*chooser, row)->titleLabel();
        EXPECT_EQ(label->displayedLines(), std::vector<std::string>{label->text()});
    }
}
