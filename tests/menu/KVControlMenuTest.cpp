/*
 * Exercises the control menu through its public calls and through simulated taps, presses and
 * waits in the shared fixture's 1024 × 768 window. The tests cover where its four views sit, how
 * it opens and closes, how row taps and long presses reach the recording delegate, and what
 * removal, reset and a new set-up keep. Most tests call setupWithItems, then showInView or open(),
 * then drive input and advance time with input->wait so that animations finish before checking.
 * recorder->take() both reads and clears the delegate's log, so tests call it once to drop the
 * shown from opening before the step they check.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ControlMenuTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/Vibration.h"
#include "platform/ui/Application.h"

using namespace platform::ui;
using platform::graphics::Color;
using Lines = std::vector<std::string>;

namespace {

// Counts each direct subview of the window that is one of the menu's four views, so a view added
// twice raises the count; 4 is expected when each is present once and 0 when all are detached.
size_t menuViewsInWindow(const Window& window, const KVControlMenu& menu) {
    const ViewPtr views[] = {menu.backgroundView(), menu.smallDotView(), menu.annotationButtonView(), menu.mainView()};
    size_t count = 0;
    for (const auto& sub : window.subviews())
        count += static_cast<size_t>(std::count(std::begin(views), std::end(views), sub));
    return count;
}

}  // namespace

TEST_F(ControlMenuTest, ShowPutsTheDotAtTheRightEdgeAndTwiceAddsTheViewsOnce) {
    menu->setupWithItems(items(3), false);
    menu->showInView(screen->view());
    EXPECT_EQ(menuViewsInWindow(*window, *menu), 4u);
    // Backdrop, dot, colour panel, panel: the panel on top.
    EXPECT_EQ(window->subviews().back(), menu->mainView());
    EXPECT_FALSE(menu->smallDotView()->isHidden());
    EXPECT_TRUE(menu->backgroundView()->isHidden());
    EXPECT_TRUE(menu->annotationButtonView()->isHidden());
    EXPECT_TRUE(menu->menuListView()->isHidden());
    const double dot = menu->smallDotView()->bounds().width();
    // The dot rests flush against the right edge at a third of the 768-point height, and the
    // hidden panel starts at x 1024, just past the screen.
    EXPECT_EQ(menu->smallDotView()->center(), (Point{1024 - dot / 2, 768.0 / 3}));
    EXPECT_EQ(menu->mainView()->frame(), menu->mainViewWindowHideFrame());
    EXPECT_EQ(menu->mainView()->frame().origin.x, 1024);

    const size_t before = window->subviews().size();
    // A second showInView must not add the views again, so the window's subview count is
    // unchanged.
    menu->showInView(screen->view());
    EXPECT_EQ(window->subviews().size(), before);
    EXPECT_EQ(menuViewsInWindow(*window, *menu), 4u);
}

TEST_F(ControlMenuTest, GeometryComesFromTheWindowWhileTheHostHasNoSize) {
    auto unsized = std::make_shared<View>();
    screen->view()->addSubview(unsized);
    // The host has zero size, yet every frame below uses 1024 × 768: the show frame ends at the
    // right edge, the hide frame starts at 1024, and the dot's limits keep half its height from
    // each end of 768.
    menu->showInView(unsized);
    const double mw = menu->initialMainViewFrameWidth();
    const double dot = menu->smallDotView()->bounds().height();
    EXPECT_EQ(menu->mainViewShowFrame(), (Rect{1024 - mw, 0, mw, 768}));
    EXPECT_EQ(menu->mainViewHideFrame(), (Rect{1024, 0, mw, 768}));
    EXPECT_EQ(menu->dotViewXMinLimit(), dot / 2);
    EXPECT_EQ(menu->dotViewXMaxLimit(), 768 - dot / 2);
    EXPECT_EQ(menu->backgroundView()->frame(), window->bounds());
}

TEST_F(ControlMenuTest, RowHeightsAndColourPanelPlaceFollowTheDeviceKind) {
    struct Case {
        DeviceKind kind;
        Size screenSize;
        double rowHeight;
        double listTopInset;
    };
    // Tablet: 80-point rows below a top inset of 768 / 5 = 153.6. Phone: 62-point rows with no
    // inset. SCOPED_TRACE labels each case by its row height.
    for (const Case& c : {Case{DeviceKind::Tablet, {1024, 768}, 80, 768.0 / 5},
                          Case{DeviceKind::Phone, {568, 320}, 62, 0}}) {
        SCOPED_TRACE(c.rowHeight);
        Application::shared().setDeviceKind(c.kind);
        Application::shared().setScreen(c.screenSize, 1.0);
        window->setFrame(Application::shared().screenBounds());
        makeMenu();
        menu->setupWithItems(items(2), true);
        menu->showInView(screen->view());
        auto list = menu->menuListView();
        EXPECT_EQ(menu->heightForRow(*list, {0, 0}), c.rowHeight);
        EXPECT_EQ(list->contentInset().top, c.listTopInset);
        const Rect colours = menu->annotationButtonViewFrame();
        // The colour panel starts 8 points below the list's top inset and ends where the open
        // panel begins.
        EXPECT_EQ(colours.origin.y, c.listTopInset + 8);
        EXPECT_EQ(colours.maxX(), menu->mainViewShowFrame().origin.x);
        // The colour panel sits beside the first row.
        EXPECT_LE(colours.maxY(), c.listTopInset + c.rowHeight);
    }
}

TEST_F(ControlMenuTest, ATapOnTheDotOpensAnimatedAndTheBackdropCloses) {
    menu->setupWithItems(items(3), false);
    menu->showInView(screen->view());
    input->tap(windowCenter(*menu->smallDotView()));
    // The dot hides as soon as the tap lands, before the slide has finished.
    EXPECT_TRUE(menu->smallDotView()->isHidden());
    EXPECT_FALSE(menu->isMainViewShowing());  // until the slide ends
    input->wait(KVControlMenu::kAnimationDuration);
    EXPECT_TRUE(menu->isMainViewShowing());
    EXPECT_FALSE(menu->backgroundView()->isHidden());
    EXPECT_EQ(menu->mainView()->frame(), menu->mainViewWindowShowFrame());
    EXPECT_EQ(recorder->take(), Lines{"shown"});
    input->wait(1.0);
    // An extra second lets the rows slide into place before their titles are read.
    EXPECT_EQ(visibleTitles(), (Lines{"Row 0", "Row 1", "Row 2"}));

    // The backdrop tap clears isMainViewShowing at once; after the slide the dot is back, the
    // backdrop and list are hidden, the panel is at its hide frame, and the delegate hears nothing
    // about closing.
    input->tap({100, 100});  // the backdrop
    EXPECT_FALSE(menu->isMainViewShowing());
    input->wait(KVControlMenu::kAnimationDuration);
    EXPECT_FALSE(menu->smallDotView()->isHidden());
    EXPECT_TRUE(menu->backgroundView()->isHidden());
    EXPECT_TRUE(menu->menuListView()->isHidden());
    EXPECT_EQ(menu->mainView()->frame(), menu->mainViewWindowHideFrame());
    EXPECT_TRUE(recorder->take().empty());
}

TEST_F(ControlMenuTest, AnOpeningOrClosingCutShortDoesNotUndoWhatCameAfter) {
    menu->setupWithItems(items(3), false);
    menu->showInView(screen->view());
    // The animated opening is cut short halfway by hide(); after a full second the closed state
    // still holds, so the opening's late end did not reopen the panel.
    menu->showMainView(true);
    input->wait(KVControlMenu::kAnimationDuration / 2);
    menu->hide();
    input->wait(1.0);
    EXPECT_FALSE(menu->isMainViewShowing());
    EXPECT_TRUE(menu->backgroundView()->isHidden());
    EXPECT_FALSE(menu->smallDotView()->isHidden());
    // The next show keeps the panel out of sight.
    menu->show();
    EXPECT_EQ(menu->mainView()->frame(), menu->mainViewWindowHideFrame());

    // Closing, then removed (a lock) and opened again at once: the panel stays open.
    menu->showMainView(false);
    menu->hide();
    menu->removeAndClearItems(false);
    menu->show();
    menu->showMainView(false);
    // A second is enough for anything left over from the closing to have run, so the checks show
    // that it did not hide the list or backdrop or bring the dot back.
    input->wait(1.0);
    EXPECT_TRUE(menu->isMainViewShowing());
    EXPECT_FALSE(menu->menuListView()->isHidden());
    EXPECT_FALSE(menu->backgroundView()->isHidden());
    EXPECT_TRUE(menu->smallDotView()->isHidden());
}

TEST_F(ControlMenuTest, ChoosingRowsTurnsTogglesOnAndOff) {
    // Each case gives the toggle rows, the toggle switched on beforehand (-1 for none), the tapped
    // row, the delegate calls, selectedIndex afterwards and the selected flags of the six rows.
    struct Case {
        std::set<int64_t> toggles;
        int64_t onBefore;
        long chosen;
        Lines calls;
        int64_t onAfter;
        std::vector<bool> selectedAfter;  // rows 0..5
    };
    // In the last case there are no toggles: the tap is reported as a selection, yet no row is
    // marked and selectedIndex stays -1. The fourth case switches a toggle on when none was on.
    const Case cases[] = {
        // The toggle that is on, chosen again: off, and only the deselect is told.
        {{4}, 4, 4, {"deselect 4"}, -1, {false, false, false, false, false, false}},
        // A plain row leaves the toggle on.
        {{4}, 4, 2, {"select 2"}, 4, {false, false, false, false, true, false}},
        // Another toggle takes over silently.
        {{0, 1}, 0, 1, {"select 1"}, 1, {false, true, false, false, false, false}},
        {{3}, -1, 3, {"select 3"}, 3, {false, false, false, true, false, false}},
        {{}, -1, 5, {"select 5"}, -1, {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.chosen));
        // Rows and toggles are cleared so each case starts from its own set-up.
        menu->removeAndClearItems(true);
        menu->setupWithItems(items(6), false, c.toggles);
        if (c.onBefore >= 0) menu->menuListSelectItemAtIndex(c.onBefore);
        open();
        // Drops the shown reported by open(), so only the tap's calls are compared.
        recorder->take();
        input->tap(rowCenter(c.chosen));
        EXPECT_EQ(recorder->take(), c.calls);
        EXPECT_EQ(menu->selectedIndex(), c.onAfter);
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(menu->menuArray()[i]->isSelected(), c.selectedAfter[i]) << i;
        // Each tap on an enabled row closes the panel, and the dot returns once the slide ends.
        EXPECT_FALSE(menu->isMainViewShowing());
        input->wait(KVControlMenu::kAnimationDuration);
        EXPECT_FALSE(menu->smallDotView()->isHidden());
    }
}

TEST_F(ControlMenuTest, SelectionFromTheScreensIgnoresRowsOutsideTheList) {
    menu->setupWithItems(items(6), false, {1, 4});
    menu->menuListSelectItemAtIndex(4);
    // Index 7 lies past the six rows and -1 before them; both are ignored, as is deselecting 7, so
    // row 4 stays on.
    menu->menuListSelectItemAtIndex(7);
    menu->menuListSelectItemAtIndex(-1);
    EXPECT_EQ(menu->selectedIndex(), 4);
    menu->menuListDeselectItemAtIndex(7);
    EXPECT_EQ(menu->selectedIndex(), 4);
    EXPECT_TRUE(menu->menuArray()[4]->isSelected());
    menu->menuListDeselectItemAtIndex(4);
    EXPECT_EQ(menu->selectedIndex(), -1);
    EXPECT_FALSE(menu->menuArray()[4]->isSelected());

    menu->menuListSelectItemAtIndex(1);
    // Deselecting all clears both selectedIndex and the row's own flag.
    menu->menuListDeselectAllItems();
    EXPECT_EQ(menu->selectedIndex(), -1);
    EXPECT_FALSE(menu->menuArray()[1]->isSelected());
    // The toggle rows stay until the next set-up; reset clears the rest.
    menu->reset();
    EXPECT_TRUE(menu->menuArray().empty());
    EXPECT_EQ(menu->selectedSet(), (std::set<int64_t>{1, 4}));
}

TEST_F(ControlMenuTest, ASelectedRowShowsTheSelectedBackgroundAndADisabledRowTakesNoTouch) {
    // Two distinct 40-point images, so the icon a cell shows can be told by pointer equality.
    auto on = solidImage(40, Color::green());
    auto off = solidImage(40, Color::gray());
    auto rows = items(3);
    // Row 1 is disabled and carries both icons, and row 2 is a toggle that starts selected.
    rows[1]->setStateEnabled(false);
    rows[1]->setIconImage(on);
    rows[1]->setDisabledIconImage(off);
    rows[2]->setIconImage(on);
    rows[2]->setSelected(true);
    menu->setupWithItems(rows, false, {2});
    open();
    auto list = menu->menuListView();
    auto disabled = std::static_pointer_cast<KVControlMenuCell>(list->cellForRow({0, 1}));
    auto selected = std::static_pointer_cast<KVControlMenuCell>(list->cellForRow({0, 2}));
    // The disabled cell shows its disabled icon and takes no touches. The selected cell shows its
    // normal icon and a pattern background, while an unselected row's background is clear.
    EXPECT_EQ(disabled->iconImageView()->image(), off);
    EXPECT_FALSE(disabled->isUserInteractionEnabled());
    EXPECT_EQ(selected->iconImageView()->image(), on);
    EXPECT_EQ(selected->item(), rows[2]);
    EXPECT_TRUE(selected->contentView()->backgroundColor().isPattern());
    EXPECT_TRUE(list->cellForRow({0, 0})->contentView()->backgroundColor().isClear());
    // A finger on a row shows the same background while it is down.
    auto plain = list->cellForRow({0, 0});
    plain->setHighlighted(true, false);
    EXPECT_TRUE(plain->contentView()->backgroundColor().isPattern());
    plain->setHighlighted(false, false);
    EXPECT_TRUE(plain->contentView()->backgroundColor().isClear());
    // Removing the highlight from a selected cell must keep its pattern background.
    selected->setHighlighted(true, false);
    selected->setHighlighted(false, false);
    EXPECT_TRUE(selected->contentView()->backgroundColor().isPattern());

    recorder->take();
    // A tap on the disabled row reaches neither the delegate nor the closing, so the panel stays
    // open.
    input->tap(rowCenter(1));
    EXPECT_TRUE(recorder->take().empty());
    EXPECT_TRUE(menu->isMainViewShowing());
}

TEST_F(ControlMenuTest, ALongPressOpensTheColourPanelOnlyOnTheFirstRowInAnnotationMode) {
    struct Case {
        bool annotation;
        long row;
        unsigned vibrations;
        bool colourPanel;
        Lines callsAtLift;
        // Defaults to true, so only the last case sets it.
        bool firstRowEnabled = true;
    };
    const Case cases[] = {
        {true, 0, 1, true, {}},              // the lift that ends the press chooses nothing
        {true, 2, 1, false, {"select 2"}},   // vibrates, no colour panel; the lift chooses the row
        {false, 0, 0, false, {"select 0"}},  // outside annotation mode nothing, not even a vibration
        {true, 0, 1, false, {}, false},      // the first row disabled: its colours stay shut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.annotation) + " row " + std::to_string(c.row) +
                     (c.firstRowEnabled ? "" : " disabled"));
        menu->removeAndClearItems(true);
        auto rows = items(4);
        rows[0]->setStateEnabled(c.firstRowEnabled);
        menu->setupWithItems(rows, c.annotation);
        open();
        recorder->take();
        const unsigned before = platform::system::vibrationCount();
        input->down(1, rowCenter(c.row));
        // 0.1 s before the long-press time nothing has vibrated; 0.2 s more puts the press 0.1 s
        // past that time.
        input->wait(KVControlMenu::kLongPressDuration - 0.1);
        EXPECT_EQ(platform::system::vibrationCount(), before);
        input->wait(0.2);
        EXPECT_EQ(platform::system::vibrationCount() - before, c.vibrations);
        EXPECT_EQ(!menu->annotationButtonView()->isHidden(), c.colourPanel);
        // isLongPressed is true exactly when the colour panel came up.
        EXPECT_EQ(menu->isLongPressed(), c.colourPanel);
        input->up(1, rowCenter(c.row));
        EXPECT_EQ(recorder->take(), c.callsAtLift);
        // A disabled row takes no choice: the panel stays open.
        EXPECT_EQ(menu->isMainViewShowing(), c.colourPanel || !c.firstRowEnabled);
    }
}

TEST_F(ControlMenuTest, ColourButtonsCloseEverythingAndTellTheDelegate) {
    // The names follow the order of the colour panel's subviews, index 0 to 3.
    const char* names[] = {"red", "green", "blue", "eraser"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        menu->removeAndClearItems(true);
        menu->setupWithItems(items(3), true);
        openColourPanel();
        ASSERT_FALSE(menu->annotationButtonView()->isHidden());
        recorder->take();
        const auto& button = menu->annotationButtonView()->subviews()[i];
        input->tap(windowCenter(*button));
        EXPECT_EQ(recorder->take(), Lines{names[i]});
        // The delegate receives the very button that was tapped, compared by address.
        EXPECT_EQ(recorder->lastButton, button.get());
        EXPECT_TRUE(menu->annotationButtonView()->isHidden());
        EXPECT_FALSE(menu->isMainViewShowing());
        EXPECT_FALSE(menu->isLongPressed());
        input->wait(KVControlMenu::kAnimationDuration);
        EXPECT_FALSE(menu->smallDotView()->isHidden());
    }
}

TEST_F(ControlMenuTest, RemoveKeepsOrClearsTheRows) {
    menu->setupWithItems(items(3), true, {1});
    menu->menuListSelectItemAtIndex(1);
    open();
    // Removal without clearing detaches all four views and closes the panel, but keeps the three
    // rows and the selected toggle.
    menu->removeAndClearItems(false);
    EXPECT_EQ(menuViewsInWindow(*window, *menu), 0u);
    EXPECT_FALSE(menu->isMainViewShowing());
    EXPECT_EQ(menu->menuArray().size(), 3u);
    EXPECT_EQ(menu->selectedIndex(), 1);

    // Shown again (as on unlock): the same rows.
    menu->show();
    // show() without a host puts the four views back in the window, with the panel at its hide
    // frame.
    EXPECT_EQ(menuViewsInWindow(*window, *menu), 4u);
    EXPECT_EQ(menu->mainView()->frame(), menu->mainViewWindowHideFrame());
    menu->showMainView(false);
    input->wait(1.0);
    EXPECT_EQ(visibleTitles(), (Lines{"Row 0", "Row 1", "Row 2"}));

    // Removal with clearing also drops the rows, annotation mode and the selection, and the list
    // reports no rows.
    menu->removeAndClearItems(true);
    EXPECT_EQ(menuViewsInWindow(*window, *menu), 0u);
    EXPECT_TRUE(menu->menuArray().empty());
    EXPECT_FALSE(menu->isWithAnnotationMode());
    EXPECT_EQ(menu->selectedIndex(), -1);
    EXPECT_EQ(menu->menuListView()->numberOfRows(0), 0);
}

TEST_F(ControlMenuTest, TheFirstRowCountsAgainAfterTheMenuLeftWithItsColourPanelUp) {
    menu->setupWithItems(items(3), true);
    openColourPanel();
    ASSERT_TRUE(menu->isLongPressed());
    menu->removeAndClearItems(false);  // the display was locked
    open();                            // unlocked, and opened again
    recorder->take();
    // The tap on row 0 must be reported as a choice, unlike the lift that ends a long press.
    input->tap(rowCenter(0));
    EXPECT_EQ(recorder->take(), Lines{"select 0"});
}

TEST_F(ControlMenuTest, ASetUpWhileOpenIsDrawnOnlyWhenRefreshedOrOpenedAgain) {
    menu->setupWithItems(items(2, "Old "), false);
    open();
    // A new set-up while the panel is open changes the rows, but the list keeps drawing the old
    // ones until it is refreshed.
    menu->setupWithItems(items(3, "New "), false);
    EXPECT_EQ(visibleTitles(), (Lines{"Old 0", "Old 1"}));
    menu->refreshMenuListWithAnimation(false);
    EXPECT_EQ(visibleTitles(), (Lines{"New 0", "New 1", "New 2"}));

    menu->setupWithItems(items(1, "Next "), false);
    // The animated refresh needs the wait before the single new row is visible.
    menu->refreshMenuListWithAnimation(true);
    input->wait(1.0);
    EXPECT_EQ(visibleTitles(), Lines{"Next 0"});
}

TEST_F(ControlMenuTest, TheOrientationLayoutFollowsTheStatusBar) {
    menu->showInView(screen->view());
    EXPECT_EQ(menu->windowOrientation(), 3);
    Application::shared().setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(menu->windowOrientation(), 4);
    // After the status bar turns, the dot is placed at smallDotViewWindowCenterPoint with an
    // identity transform, so it is moved rather than rotated.
    EXPECT_EQ(menu->smallDotView()->center(), menu->smallDotViewWindowCenterPoint());
    EXPECT_TRUE(menu->smallDotView()->transform().isIdentity());

    // Removed, it no longer listens.
    menu->removeAndClearItems(false);
    Application::shared().setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
    EXPECT_EQ(menu->windowOrientation(), 4);
}

TEST_F(ControlMenuTest, TheDotCanBeDisabled) {
    menu->setupWithItems(items(2), false);
    menu->showInView(screen->view());
    // With the dot disabled a tap leaves the panel closed, and enabling it again restores
    // tap-to-open.
    menu->setDotViewEnabled(false);
    input->tap(windowCenter(*menu->smallDotView()));
    input->wait(1.0);
    EXPECT_FALSE(menu->isMainViewShowing());
    menu->setDotViewEnabled(true);
    input->tap(windowCenter(*menu->smallDotView()));
    input->wait(1.0);
    EXPECT_TRUE(menu->isMainViewShowing());
}

// A colour panel that outlives its menu (the window still holds it) calls nothing when tapped.
TEST_F(ControlMenuTest, AColourButtonOfAMenuThatIsGoneCallsNothing) {
    menu->setupWithItems(items(3), true);
    openColourPanel();
    recorder->take();
    // A shared copy keeps the red button alive after the menu goes.
    const auto red = menu->annotationButtonView()->subviews()[0];
    std::weak_ptr<KVControlMenu> gone = menu;
    menu.reset();
    // The fixture's pointer was the last owner, so the menu is destroyed here; the recorder is
    // still held by the fixture, so any call would show up.
    ASSERT_TRUE(gone.expired());
    input->tap(windowCenter(*red));
    EXPECT_TRUE(recorder->take().empty());
}

// A null row would move every row after it to another index than the screen gave it: the whole set-up
// is refused and the menu holds no rows.
TEST_F(ControlMenuTest, ASetUpWithANullItemIsRefused) {
    menu->setupWithItems(items(2, "Old "), false);
    auto rows = items(4);
    rows[1] = nullptr;
    // The refusal also discards the earlier Old rows, the toggle set and annotation mode instead
    // of keeping the previous state.
    EXPECT_FALSE(menu->setupWithItems(rows, true, {2}));
    EXPECT_TRUE(menu->menuArray().empty());
    EXPECT_TRUE(menu->selectedSet().empty());
    EXPECT_FALSE(menu->isWithAnnotationMode());
    open();
    EXPECT_TRUE(visibleTitles().empty());
}
