/*
 * Builds the two layouts that the launch-mode picker loads by name: the panel that holds its
 * table, and a single row. Widths depend on whether the app runs on a tablet. Both use the
 * controller's row height, so three rows fill the table exactly. The panel builder binds its table
 * and its size to the controller passed as owner.
 */
#include "screens/connect/KVLaunchModeLayouts.h"

#include <any>
#include <memory>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Nib.h"
#include "screens/KVArtwork.h"
#include "screens/connect/KVLaunchModeCell.h"
#include "screens/connect/KVLaunchModeController.h"

using namespace platform::ui;

namespace {

constexpr double kPanelWidthTablet = 420;
constexpr double kPanelWidthPhone = 300;
constexpr double kMargin = 20;
constexpr double kCheckMarkSide = 28;
constexpr int kModes = 3;

// The panel: as wide as a comfortable row, as tall as the three modes, with a thin frame around them.
std::vector<ViewPtr> makePanel(const std::any& owner) {
    const double width = Application::shared().isTablet() ? kPanelWidthTablet : kPanelWidthPhone;
    const double height = kModes * KVLaunchModeController::kRowHeight;
    // Two extra points because the table is inset by one on every side, and the panel's line
    // colour showing around it forms the frame. Phone: 300 by 3 × 72 + 2 = 218, with the table 298
    // by 216.
    auto panel = std::make_shared<View>(Rect{0, 0, width, height + 2});
    panel->setBackgroundColor(KVArtwork::line());
    auto table = std::make_shared<TableView>(Rect{1, 1, width - 2, height});
    table->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    table->setRowHeight(KVLaunchModeController::kRowHeight);
    table->setBackgroundColor(KVArtwork::surface());
    panel->addSubview(table);

    // The owner must hold a raw KVLaunchModeController pointer; any other owner type, or a null
    // pointer, leaves the panel unbound.
    if (auto* const* picker = std::any_cast<KVLaunchModeController*>(&owner); picker && *picker) {
        auto& outlets = (*picker)->outlets();
        outlets.tableView = table;
        outlets.rootViewWidthConstraint = panel->frame().width();
        outlets.rootViewHeightConstraint = panel->frame().height();
    }
    return {panel};
}

// A row: the mode's name on the left, the check mark on the right (hidden until the row is chosen).
std::vector<ViewPtr> makeCell(const std::any&) {
    const bool tablet = Application::shared().isTablet();
    const double width = tablet ? kPanelWidthTablet : kPanelWidthPhone;
    const double height = KVLaunchModeController::kRowHeight;
    auto cell = std::make_shared<KVLaunchModeCell>();
    cell->setFrame({0, 0, width, height});
    const auto& content = cell->contentView();
    content->setFrame(cell->bounds());

    // The label's width leaves a left margin, the check mark and a margin on each side of it.
    // Phone: 300 − 60 − 28 = 212 points starting at x 20, ending 20 before the mark at 252.
    auto label = std::make_shared<Label>(Rect{kMargin, 0, width - 3 * kMargin - kCheckMarkSide, height});
    label->setFont(Font::system(tablet ? 20 : 17));
    label->setTextColor(KVArtwork::text());
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(0.6);
    label->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    content->addSubview(label);

    auto mark = std::make_shared<ImageView>(Rect{
        width - kMargin - kCheckMarkSide, (height - kCheckMarkSide) / 2, kCheckMarkSide, kCheckMarkSide});
    mark->setImage(Image::named("checkmark.png"));
    mark->setContentMode(ContentMode::AspectFit);
    // The mark keeps its size and its place at the right, and stays vertically centred as the row
    // resizes.
    mark->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleTopMargin | kFlexibleBottomMargin);
    mark->setHidden(true);
    content->addSubview(mark);

    cell->setModeLabel(label);
    cell->setCheckMarkImage(mark);
    return {cell};
}

}  // namespace

void registerLaunchModeNibs() {
    Nib::registerNib(KVLaunchModeController::kViewNib, makePanel);
    Nib::registerNib(KVLaunchModeController::kCellNib, makeCell);
}
