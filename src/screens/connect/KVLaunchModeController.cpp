/*
 * Runs the launch-mode picker as its list's data source and delegate. create() builds the
 * controller, then setUp() loads the panel layout, which fills the table outlet through the owner
 * pointer, and names the three modes. Cells and selections read and write the mode through the
 * navigation controller while it is alive. A choice is also written to the user defaults. The
 * current mode's row is selected on a later main-loop turn.
 */
#include "screens/connect/KVLaunchModeController.h"

#include "platform/foundation/KVLog.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Nib.h"
#include "screens/KVArtwork.h"
#include "screens/connect/KVLaunchModeCell.h"
#include "screens/navigation/KVNavigationController.h"

using platform::foundation::RunLoop;
using namespace platform::ui;

std::shared_ptr<KVLaunchModeController> KVLaunchModeController::create(
    const std::shared_ptr<KVNavigationController>& navigation) {
    // It owns views: released on the main thread whoever lets it go last.
    auto picker = platform::foundation::makeReleasedOnMain<KVLaunchModeController>(navigation);
    // setUp uses weak_from_this, which works only once a shared_ptr owns the object, so it cannot
    // run in the constructor.
    picker->setUp();
    return picker;
}

KVLaunchModeController::KVLaunchModeController(const std::shared_ptr<KVNavigationController>& navigation)
    : env_((navigation ? navigation->environment() : KVScreenEnvironment{}).resolved()),
      currentNavigationController_(navigation) {}

void KVLaunchModeController::setUp() {
    // Passing this as the owner lets the layout's builder set outlets_.tableView; without that,
    // tableView() stays empty and no data source or delegate is set.
    auto views = Nib::load(kViewNib, this);
    if (views.empty()) {
        // Without its layout the picker still answers; it has nothing to show.
        KVLog("launch mode picker: no layout %s", kViewNib);
        view_ = std::make_shared<View>();
    } else {
        view_ = views.front();
    }
    if (auto table = tableView()) {
        table->registerNib(kCellNib, kCellIdentifier);
        std::weak_ptr<KVLaunchModeController> weak = weak_from_this();
        table->setDataSource(weak);
        table->setDelegate(weak);
    }
    // The order is the mapping: rows 0, 1 and 2 are the launch-mode values stored and compared as
    // row numbers.
    launchModeArray_ = {env_.localized("kv_floatmenu_mirroring"), env_.localized("kv_floatmenu_touchpad"),
                        env_.localized("kv_floatmenu_ppt")};
}

long KVLaunchModeController::currentLaunchMode() const {
    if (auto navigation = currentNavigationController()) return navigation->defaultLaunchMode();
    return static_cast<long>(env_.defaults->integer(KVDefaultLaunchModeKey));
}

long KVLaunchModeController::numberOfRows(TableView& /*table*/, long /*section*/) {
    return static_cast<long>(launchModeArray_.size());
}

std::shared_ptr<TableViewCell> KVLaunchModeController::cellForRow(TableView& table,
                                                                  const IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<KVLaunchModeCell>(table.dequeueReusableCell(kCellIdentifier));
    if (!cell) cell = std::make_shared<KVLaunchModeCell>();
    cell->setBackgroundColor(KVArtwork::pattern("nodeCellBg.png", KVArtwork::surface()));
    const long row = indexPath.row;
    // A row outside the three names gets an empty label instead of an out-of-range read.
    const bool listed = row >= 0 && static_cast<size_t>(row) < launchModeArray_.size();
    if (auto label = cell->modeLabel())
        label->setText(listed ? launchModeArray_[static_cast<size_t>(row)] : "");

    if (row == currentLaunchMode()) {
        // Selected once the list has its rows; by then the user may have chosen another mode, which then
        // keeps the mark.
        std::weak_ptr<KVLaunchModeController> weakSelf = weak_from_this();
        std::weak_ptr<View> weakTable = table.weak_from_this();
        // Weak captures let the picker or the list be freed before the block runs, in which case
        // it does nothing; the index path {0, row} uses the single section.
        RunLoop::main().async([weakSelf, weakTable, row] {
            auto self = weakSelf.lock();
            auto list = std::static_pointer_cast<TableView>(weakTable.lock());
            if (!self || !list || self->currentLaunchMode() != row) return;
            list->selectRow({0, row}, true, TableScrollPosition::None);
        });
    }
    return cell;
}

void KVLaunchModeController::didSelectRow(TableView& /*table*/, const IndexPath& indexPath) {
    const long row = indexPath.row;
    // Out-of-range rows are dropped, so neither the navigation controller nor the defaults get a
    // mode outside 0 to 2.
    if (row < 0 || static_cast<size_t>(row) >= launchModeArray_.size()) return;
    if (auto navigation = currentNavigationController())
        navigation->setDefaultLaunchMode(static_cast<int>(row));
    // Written through to the settings file before this returns.
    env_.defaults->setInteger(KVDefaultLaunchModeKey, row);
}
