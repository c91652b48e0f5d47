#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TableView.h"
#include "screens/KVScreenEnvironment.h"

class KVNavigationController;

// The default-launch-mode picker: the three modes (remote desktop, touch pad, slide show) in a list, the
// one stored under "setting_default_launchmode" ticked. Choosing another one tells the navigation
// controller and stores it at once. It owns its panel (the "LaunchModeView" layout); whoever shows the
// picker adds that panel to a view. The navigation controller opens the launcher after a connect
// whatever is chosen here. Main thread only.
class KVLaunchModeController : public platform::ui::TableViewDataSource,
                               public platform::ui::TableViewDelegate,
                               public std::enable_shared_from_this<KVLaunchModeController> {
public:
    static constexpr const char* kViewNib = "LaunchModeView";
    static constexpr const char* kCellNib = "LaunchModeCell";
    static constexpr const char* kCellIdentifier = "LaunchModeCell";
    // The row background's own height: its separator is its bottom line.
    static constexpr double kRowHeight = 72;

    // The views the "LaunchModeView" layout binds; the two sizes are those it gave the panel.
    struct Outlets {
        std::weak_ptr<platform::ui::TableView> tableView;
        double rootViewWidthConstraint = 0;
        double rootViewHeightConstraint = 0;
    };

    // Loads the panel, with the navigation controller whose launch mode it shows (held weakly).
    static std::shared_ptr<KVLaunchModeController> create(
        const std::shared_ptr<KVNavigationController>& navigation);
    // Use create().
    explicit KVLaunchModeController(const std::shared_ptr<KVNavigationController>& navigation);

    const platform::ui::ViewPtr& view() const { return view_; }
    Outlets& outlets() { return outlets_; }
    std::shared_ptr<platform::ui::TableView> tableView() const { return outlets_.tableView.lock(); }
    std::shared_ptr<KVNavigationController> currentNavigationController() const {
        return currentNavigationController_.lock();
    }
    // The modes' names in row order: row n is launch mode n.
    const std::vector<std::string>& launchModeArray() const { return launchModeArray_; }

    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(
        platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;
    void didSelectRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;

private:
    void setUp();
    // The navigation controller's mode; the stored one once it is gone.
    long currentLaunchMode() const;

    KVScreenEnvironment env_;
    std::weak_ptr<KVNavigationController> currentNavigationController_;
    platform::ui::ViewPtr view_;
    Outlets outlets_;
    std::vector<std::string> launchModeArray_;
};
