/*
 * Tests the UI controls on the UITest fixture, whose input object taps, drags and advances a
 * simulated clock. The Controls fixture adds a 300×200 table fed by Rows to the window and runs a
 * layout pass. Rows records each delegate call as a string, and take() drains the list, so each
 * check sees only what happened since the last one. The tests cover table scrolling, selection and
 * row edits; buttons and a switch; text fields and the first responder; alerts; the shared popup
 * menu; and a multi-select collection view.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableReloadAnimation.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"

using namespace platform::ui;
using platform::graphics::Point;
using platform::graphics::Rect;

namespace {

// A table of `count` rows of 50 points that records what the table asked and told.
struct Rows : TableViewDataSource, TableViewDelegate {
    // Read by numberOfRows; tests lower it before deleteRows or a reload so the data source
    // matches the table.
    long count = 20;
    // Counts only cells built new, not dequeued ones, so a scroll that reuses cells leaves it
    // unchanged.
    int made = 0;
    std::vector<std::string> events;
    long numberOfRows(TableView&, long) override { return count; }
    std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& ip) override {
        // The reuse identifier must match the one the cell is built with below, or no cell is ever
        // reused.
        auto cell = table.dequeueReusableCell("row");
        if (!cell) {
            cell = std::make_shared<TableViewCell>("row");
            ++made;
        }
        cell->textLabel()->setText("row " + std::to_string(ip.row));
        return cell;
    }
    double heightForRow(TableView&, const IndexPath&) override { return 50; }
    void didHighlightRow(TableView&, const IndexPath& ip) override { note("highlight", ip); }
    void didUnhighlightRow(TableView&, const IndexPath& ip) override { note("unhighlight", ip); }
    void didSelectRow(TableView&, const IndexPath& ip) override { note("select", ip); }
    void didDeselectRow(TableView&, const IndexPath& ip) override { note("deselect", ip); }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
        events.push_back(decelerate ? "endDrag decelerate" : "endDrag");
    }
    void scrollViewDidEndDecelerating(ScrollView&) override { events.push_back("endDecelerating"); }
    // Records, for example, "select 1".
    void note(const char* what, const IndexPath& ip) { events.push_back(std::string(what) + " " + std::to_string(ip.row)); }
};

class Controls : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        rows = std::make_shared<Rows>();
        table = std::make_shared<TableView>(Rect{0, 0, 300, 200});
        table->setDataSource(rows);
        table->setDelegate(rows);
        window->addSubview(table);
        // Lays the table out so its visible rows exist before a test looks at them.
        window->layoutPass();
    }
    // Returns the events so far and leaves an empty list behind.
    std::vector<std::string> take() { return std::exchange(rows->events, {}); }
    std::shared_ptr<Rows> rows;
    std::shared_ptr<TableView> table;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(Controls, TableShowsVisibleRowsAndRecyclesCells) {
    // 200 points of height over 50-point rows shows 4 rows; 20 rows × 50 gives 1000 points of
    // content.
    EXPECT_EQ(table->indexPathsForVisibleRows().size(), 4u);
    EXPECT_EQ(table->contentSize().height, 1000);
    // Row 3 starts at 3 × 50 = 150.
    EXPECT_EQ(table->rectForRow({0, 3}), (Rect{0, 150, 300, 50}));
    // y 120 falls in 100–150, which is row 2; y 1200 is past the 1000-point content, so there is
    // no row.
    EXPECT_EQ(table->indexPathForRow({10, 120})->row, 2);
    EXPECT_FALSE(table->indexPathForRow({10, 1200}));
    const int madeAtFirst = rows->made;
    table->setContentOffset({0, 500});
    window->layoutPass();
    // Offset 500 / 50 puts row 10 at the top.
    EXPECT_EQ(table->indexPathsForVisibleRows().front().row, 10);
    EXPECT_EQ(rows->made, madeAtFirst);  // scrolled rows reuse the cells that left
    EXPECT_EQ(table->cellForRow({0, 10})->textLabel()->text(), "row 10");
    EXPECT_EQ(table->cellForRow({0, 0}), nullptr);

    // The content inset moves a table at rest to its new top.
    table->setContentOffset({0, 0});
    table->setContentInset({40, 0, 0, 0});
    // A top inset of 40 moves a table at rest to offset −40.
    EXPECT_EQ(table->contentOffset(), (Point{0, -40}));
}

TEST_F(Controls, TappingRowsHighlightsThenSelects) {
    input->tap({100, 75});
    // A tap at y 75 lands in row 1 (50–100).
    EXPECT_EQ(take(), (Lines{"highlight 1", "unhighlight 1", "select 1"}));
    EXPECT_TRUE(table->cellForRow({0, 1})->isSelected());
    input->tap({100, 125});
    // With single selection, row 1 is deselected before row 2 is selected.
    EXPECT_EQ(take(), (Lines{"highlight 2", "unhighlight 2", "deselect 1", "select 2"}));
    // From code nobody is told.
    table->deselectRow({0, 2}, false);
    table->selectRow({0, 0}, true);
    // Selection changes made from code send the delegate nothing.
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(table->indexPathForSelectedRow()->row, 0);
    // Multiple selection: a tap on a selected row deselects it.
    table->setAllowsMultipleSelection(true);
    input->tap({100, 25});
    input->tap({100, 75});
    // Row 0 was selected from code, so the tap deselects it; row 1 is then selected alongside.
    EXPECT_EQ(take(), (Lines{"highlight 0", "unhighlight 0", "deselect 0", "highlight 1", "unhighlight 1", "select 1"}));
}

TEST_F(Controls, DraggingScrollsCancelsTheHighlightAndDecelerates) {
    // The drag starts at y 180, in row 3, so row 3 is highlighted. The move cancels the highlight,
    // and the quick release ends with deceleration.
    input->drag({100, 180}, {100, 60}, 6, 0.1);
    EXPECT_EQ(take(), (Lines{"highlight 3", "unhighlight 3", "endDrag decelerate"}));
    EXPECT_GT(table->contentOffset().y, 120);
    input->wait(ScrollView::kDecelerationTime);
    EXPECT_EQ(take(), (Lines{"endDecelerating"}));
    // The last rest offset is 1000 − 200 = 800.
    EXPECT_LE(table->contentOffset().y, 800);  // never past the end at rest
}

TEST_F(Controls, DeletingAndReloadingRows) {
    table->selectRow({0, 3}, false);
    rows->count = 18;
    table->deleteRows({{0, 0}, {0, 2}});
    EXPECT_EQ(table->numberOfRows(0), 18);
    // Both deleted rows were above row 3, so the selection moves to 3 − 2 = 1.
    EXPECT_EQ(table->indexPathForSelectedRow()->row, 1);  // row 3 moved up by two
    input->wait(TableView::kRowAnimationDuration);
    // Once the animation ends, row 1 sits at 1 × 50.
    EXPECT_EQ(table->cellForRow({0, 1})->frame(), (Rect{0, 50, 300, 50}));
    // A delete that does not match the data source reloads instead of going wrong.
    table->deleteRows({{0, 0}});
    EXPECT_EQ(table->numberOfRows(0), 18);
    rows->count = 3;
    reloadDataWithSlideAnimation(*table, 0.05, 0.3);
    EXPECT_EQ(table->visibleCells().size(), 3u);
    // Right after the reload the cells are shifted sideways, and by 0.5 s they are back at tx 0.
    EXPECT_NE(table->cellForRow({0, 2})->presentationTransform().tx, 0);
    input->wait(0.5);
    EXPECT_EQ(table->cellForRow({0, 2})->presentationTransform().tx, 0);
}

TEST_F(Controls, ButtonsSendTouchUpInsideAndShowTheirState) {
    auto button = std::make_shared<Button>(Rect{400, 400, 100, 40});
    window->addSubview(button);
    button->setTitle("Back");
    button->setTitle("Pressed", kControlStateHighlighted);
    int ups = 0, outs = 0;
    std::string titleWhileDown;
    button->addTarget(kControlEventTouchUpInside, [&](Control&, const TouchEvent* e) {
        ++ups;
        EXPECT_NE(e, nullptr);
    });
    button->addTarget(kControlEventTouchUpOutside, [&](Control&, const TouchEvent*) { ++outs; });
    // A press and release at the same point inside the button is a touch up inside; during the
    // press the highlighted title shows.
    input->down(0, {420, 420});
    titleWhileDown = button->currentTitle();
    input->up(0, {420, 420});
    // This drag ends outside the button, so it counts as a touch up outside, not inside.
    input->drag({420, 420}, {700, 700}, 3, 0.1);
    EXPECT_EQ(titleWhileDown, "Pressed");
    EXPECT_EQ(button->currentTitle(), "Back");
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(outs, 1);
    button->setEnabled(false);
    // A disabled button ignores the tap.
    input->tap({420, 420});
    EXPECT_EQ(ups, 1);
    button->setSelected(true);
    // With no title set for the selected state, the normal title is used.
    EXPECT_EQ(button->currentTitle(), "Back");  // no selected title: the normal one

    // The frame has no size, yet the test expects a tap 10 points in to hit the switch.
    auto toggle = std::make_shared<Switch>(Rect{600, 100, 0, 0});
    window->addSubview(toggle);
    int changes = 0;
    toggle->addTarget(kControlEventValueChanged, [&](Control&, const TouchEvent*) { ++changes; });
    input->tap({610, 110});
    EXPECT_TRUE(toggle->isOn());
    toggle->setOn(false);
    // setOn from code sends no value-changed event; only the tap was counted.
    EXPECT_EQ(changes, 1);
}

// A button that dresses itself while it is being made holds its title and picture once, however many
// changes it made there: a title put in more than once is drawn over itself, heavier than others'.
TEST_F(Controls, AButtonSetUpWhileBeingMadeHoldsItsTitleAndPictureOnce) {
    struct Dressed : Button {
        // Every piece is set while the button is still being constructed.
        Dressed() {
            setBackgroundImage(platform::graphics::makeImage(platform::graphics::Image(8, 8)));
            setImage(platform::graphics::makeImage(platform::graphics::Image(4, 4)));
            setTitle("Upload");
            setTitleColor(Color::black());
        }
    };
    auto dressed = std::make_shared<Dressed>();
    dressed->setFrame({100, 100, 120, 40});
    window->addSubview(dressed);
    // Counts how often a part appears among the subviews; 2 would mean it was added twice.
    auto count = [&](const ViewPtr& part) {
        return std::count(dressed->subviews().begin(), dressed->subviews().end(), part);
    };
    // Only the title label and image view are subviews, once each.
    EXPECT_EQ(dressed->subviews().size(), 2u);
    EXPECT_EQ(count(dressed->titleLabel()), 1);
    EXPECT_EQ(count(dressed->imageView()), 1);
    // Changed once it has an owner, it holds them still once, and they know it as theirs.
    dressed->setTitle("Send");
    EXPECT_EQ(dressed->subviews().size(), 2u);
    EXPECT_EQ(dressed->titleLabel()->superview(), dressed);
    EXPECT_EQ(dressed->imageView()->superview(), dressed);
    EXPECT_EQ(dressed->titleLabel()->window(), window.get());
}

TEST_F(Controls, TextFieldAsksItsDelegateBeforeEachChangeAndOnReturn) {
    // The hidden keyboard's field: it refuses every change and reports it instead.
    struct Refuser : TextFieldDelegate {
        std::vector<std::string> seen;
        // Records each request as location+length'text'.
        bool shouldChangeCharactersInRange(TextField&, size_t location, size_t length,
                                           const std::string& text) override {
            seen.push_back(std::to_string(location) + "+" + std::to_string(length) + "'" + text + "'");
            // Refusing every change keeps the text at "T".
            return false;
        }
        bool textFieldShouldReturn(TextField&) override {
            seen.push_back("return");
            return false;
        }
    };
    auto refuser = std::make_shared<Refuser>();
    auto field = std::make_shared<TextField>(Rect{0, 0, 0, 0});
    field->setText("T");
    field->setDelegate(refuser);
    // A field outside a window does not become first responder.
    EXPECT_FALSE(field->becomeFirstResponder());  // not in a window yet
    window->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    auto& app = Application::shared();
    EXPECT_TRUE(app.insertText("a"));
    // Key 8 arrives as the request "0+1''" and key 13 as "return"; each call returns true though
    // the delegate refuses.
    EXPECT_TRUE(app.pressKey(8));
    EXPECT_TRUE(app.pressKey(13));
    EXPECT_TRUE(app.insertText("héllo"));
    // The caret stays after "T" at 1 because every change was refused, so both inserts ask for
    // 1+0.
    EXPECT_EQ(refuser->seen, (Lines{"1+0'a'", "0+1''", "return", "1+0'héllo'"}));
    EXPECT_EQ(field->text(), "T");

    // A plain field takes the text; a tap gives it the focus; removal takes the focus away.
    auto plain = std::make_shared<TextField>(Rect{100, 600, 200, 30});
    plain->setSecureTextEntry(true);
    window->addSubview(plain);
    input->tap({150, 610});
    EXPECT_TRUE(plain->isFirstResponder());
    EXPECT_FALSE(field->isFirstResponder());
    // deleteBackward removes all of "é", two bytes in UTF-8, leaving "p"; then "w" gives "pw".
    app.insertText("pé");
    app.deleteBackward();
    app.insertText("w");
    EXPECT_EQ(plain->text(), "pw");
    // Secure entry shows one bullet per character: two for "pw".
    EXPECT_EQ(plain->displayedText(), "\u2022\u2022");
    plain->removeFromSuperview();
    EXPECT_FALSE(plain->isFirstResponder());
    // With no first responder left, the text is not taken.
    EXPECT_FALSE(app.insertText("x"));
}

TEST_F(Controls, AlertsTellTheirDelegateAndGo) {
    struct Listener : AlertViewDelegate {
        std::vector<std::string> seen;
        void clickedButtonAtIndex(AlertView&, long i) override { seen.push_back("clicked " + std::to_string(i)); }
        void willDismissWithButtonIndex(AlertView&, long i) override { seen.push_back("will " + std::to_string(i)); }
        void didDismissWithButtonIndex(AlertView&, long i) override { seen.push_back("did " + std::to_string(i)); }
    };
    auto listener = std::make_shared<Listener>();
    // The cancel title gets index 0 and the other titles follow from 1.
    auto alert = std::make_shared<AlertView>("", "kv_mainlauncher_exit_tips", listener, "kv_common_cancel",
                                             std::vector<std::string>{"kv_common_ok"});
    EXPECT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->buttonTitle(1), "kv_common_ok");
    alert->show();
    EXPECT_TRUE(alert->isVisible());
    window->layoutPass();
    ASSERT_EQ(alert->buttons().size(), 2u);
    const Rect okFrame = alert->buttons()[1]->frame();
    // Converts the OK button's centre from alert coordinates to those input->tap uses.
    input->tap(alert->convertPointTo(okFrame.center(), nullptr));
    // Clicked and will-dismiss arrive at once; did-dismiss comes only after the 0.3 s wait, and
    // then the alert has left its superview.
    EXPECT_EQ(listener->seen, (Lines{"clicked 1", "will 1"}));
    input->wait(0.3);
    EXPECT_EQ(listener->seen, (Lines{"clicked 1", "will 1", "did 1"}));
    EXPECT_EQ(alert->superview(), nullptr);

    listener->seen.clear();
    alert->show();
    // Without animation, will and did arrive together.
    alert->dismissWithClickedButtonIndex(0, false);
    EXPECT_EQ(listener->seen, (Lines{"will 0", "did 0"}));
    EXPECT_FALSE(alert->isVisible());
}

// An alert shown again while it fades out stays up: the end of the cut-short fade leaves it on the window
// (taken off while it still counted as shown, it would show nothing ever after), and the delegate hears
// only of the dismissal that ended.
TEST_F(Controls, AnAlertShownAgainWhileItFadesOutStaysUp) {
    struct Listener : AlertViewDelegate {
        std::vector<std::string> seen;
        void didDismissWithButtonIndex(AlertView&, long i) override { seen.push_back("did " + std::to_string(i)); }
    };
    auto listener = std::make_shared<Listener>();
    auto alert = std::make_shared<AlertView>("", "kv_mainlauncher_exit_tips", listener, "kv_common_cancel",
                                             std::vector<std::string>{"kv_common_ok"});
    alert->show();
    // Tapping a button starts the fade-out; showing again 0.1 s later cuts it short.
    alert->tapButton(0);
    input->wait(0.1);
    alert->show();
    input->wait(1);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->superview(), window);
    EXPECT_EQ(alert->presentationAlpha(), 1.0);
    // The cut-short dismissal never reaches the delegate.
    EXPECT_TRUE(listener->seen.empty());

    alert->tapButton(1);
    input->wait(1);
    // This dismissal runs its course, so it is reported and the alert leaves the window, and a
    // later show works again.
    EXPECT_EQ(listener->seen, (Lines{"did 1"}));
    EXPECT_EQ(alert->superview(), nullptr);
    alert->show();
    EXPECT_EQ(alert->superview(), window);
}

TEST_F(Controls, PopupMenuAnchorsAtARectAndRunsTheTappedItem) {
    auto host = std::make_shared<View>(Rect{0, 0, 1024, 768});
    window->addSubview(host);
    std::vector<std::string> ran;
    // One shared menu; setItems replaces the items it held.
    auto menu = PopupMenu::shared();
    menu->setItems({{"Delete", [&] { ran.push_back("delete"); }}, {"Open", [&] { ran.push_back("open"); }}});
    // The anchor rect spans x 100–700, so the bar centres near 400 and sits above y 300.
    menu->showInView(host, {100, 300, 600, 50});
    ASSERT_TRUE(menu->isVisible());
    EXPECT_LE(menu->barFrame().maxY(), 300);  // above the row
    EXPECT_NEAR(menu->barFrame().midX(), 400, 1);
    menu->tapItem(1);
    EXPECT_EQ(ran, (Lines{"open"}));
    EXPECT_FALSE(menu->isVisible());
    // Near the top it opens below; a tap elsewhere closes it without running anything.
    menu->showInView(host, {100, 0, 600, 50});
    EXPECT_GE(menu->barFrame().minY(), 50);
    // A tap outside the bar closes it and runs no item.
    input->tap({900, 700});
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(Controls, CollectionViewSelectsManyItems) {
    struct Items : CollectionViewDataSource, CollectionViewDelegate {
        std::vector<std::string> seen;
        long numberOfItems(CollectionView&, long) override { return 30; }
        std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& v, const IndexPath& ip) override {
            return v.dequeueReusableCell("cell", ip);
        }
        void didSelectItem(CollectionView&, const IndexPath& ip) override { seen.push_back("select " + std::to_string(ip.row)); }
        void didDeselectItem(CollectionView&, const IndexPath& ip) override { seen.push_back("deselect " + std::to_string(ip.row)); }
    };
    auto items = std::make_shared<Items>();
    auto grid = std::make_shared<CollectionView>(Rect{500, 0, 320, 400});
    // dequeueReusableCell builds cells with this factory when none are free.
    grid->registerCell("cell", [] { return std::make_shared<CollectionViewCell>(); });
    grid->setItemSize({100, 100});
    grid->setMinimumInteritemSpacing(10);
    grid->setMinimumLineSpacing(10);
    grid->setAllowsMultipleSelection(true);
    grid->setDataSource(items);
    grid->setDelegate(items);
    window->addSubview(grid);
    window->layoutPass();
    EXPECT_EQ(grid->numberOfItems(), 30);
    // Three 100-point items with 10-point gaps fill 320 points. Item 4 is row 1, column 1, so it
    // sits at (110, 110).
    EXPECT_EQ(grid->rectForItem({0, 4}), (Rect{110, 110, 100, 100}));
    // Rows start at y 0, 110, 220 and 330, all inside 400: 4 rows × 3 = 12 cells.
    EXPECT_EQ(grid->visibleCells().size(), 12u);  // four rows of three in 400 points
    // x 550 is 50 into the grid, item 0; x 670 is 170, item 1; tapping item 0 again deselects it.
    input->tap({550, 50});
    input->tap({670, 50});
    input->tap({550, 50});
    EXPECT_EQ(items->seen, (Lines{"select 0", "select 1", "deselect 0"}));
    EXPECT_EQ(grid->indexPathsForSelectedItems().size(), 1u);
    grid->reloadData();
    // Reloading keeps item 1 selected.
    EXPECT_TRUE(grid->cellForItem({0, 1})->isSelected());
}

// The rows that come into view under an animated delete must not be given the cells still fading out:
// those would show nothing and then be taken off the table when their fade ends.
TEST_F(Controls, RowsShownDuringAnAnimatedDeleteKeepTheirCells) {
    rows->count = 18;
    // Deletes rows 0 and 2 with animation, so rows below move up into view during the fade.
    table->deleteRows({{0, 0}, {0, 2}});
    input->wait(TableView::kRowAnimationDuration + 0.1);
    window->layoutPass();
    ASSERT_EQ(table->visibleCells().size(), 4u);
    for (const auto& ip : table->indexPathsForVisibleRows()) {
        auto cell = table->cellForRow(ip);
        // Each visible row's cell must still be on the table and fully opaque.
        EXPECT_EQ(cell->superview(), table) << ip.row;
        EXPECT_EQ(cell->alpha(), 1.0) << ip.row;
    }
    // Only the 4 visible cells remain; the faded-out ones are gone.
    EXPECT_EQ(table->subviews().size(), 4u);
}
