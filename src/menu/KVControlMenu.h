#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "menu/KVControlMenuCell.h"
#include "menu/KVControlMenuDelegate.h"
#include "menu/KVControlMenuItem.h"
#include "menu/KVDimBackgroundView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TableView.h"

// What a drag of the dot does, decided by its first clear movement.
enum KVControlMenuPanDirection : unsigned {
    KVControlMenuPanDirectionNone = 0,       // not decided yet
    KVControlMenuPanDirectionPullOut = 1,    // across the edge: the panel follows the finger out
    KVControlMenuPanDirectionAlongEdge = 2,  // along the edge: the dot moves up or down
};

// The floating menu of the control screens: a dot at the right edge of the key window; a tap on it
// (or a pull toward the middle) slides in a panel with the screen's rows over a dimmed backdrop, and
// choosing a row closes it and tells the delegate. Rows may be toggles (one on at a time); in
// annotation mode a long press on the first row opens a colour panel beside it. Main thread only.
class KVControlMenu : public platform::ui::TableViewDataSource,
                      public platform::ui::TableViewDelegate,
                      public DimBackgroundViewDelegate,
                      public std::enable_shared_from_this<KVControlMenu> {
public:
    using Point = platform::graphics::Point;
    using Rect = platform::graphics::Rect;

    static constexpr double kRowHeightTablet = 80;
    static constexpr double kRowHeightPhone = 62;
    static constexpr double kLongPressDuration = 0.8;  // s
    static constexpr double kAnimationDuration = 0.2;  // s, opening and closing
    static constexpr double kBackdropAlpha = 0.7;
    static constexpr double kDirectionRatio = 1.5;
    static constexpr double kColourPanelTopMargin = 8;

    // The one menu of the process, made on first use.
    static KVControlMenu& sharedInstance();
    // A menu of its own (tests): loads its layout and wires its gestures.
    static std::shared_ptr<KVControlMenu> create();

    // Empties the menu (reset), then takes the rows in order, the annotation flag and the toggle rows
    // (empty: none). The list is redrawn only when the panel next opens or is refreshed. A null item is
    // refused with the whole set-up (false, logged; the menu stays empty): the rows after it would
    // answer to other indices than the screen gave them.
    bool setupWithItems(std::vector<KVControlMenuItemPtr> items, bool annotationMode,
                        std::set<int64_t> selectedSet = {});
    // Puts the dot on the key window for the host view (null: the previous host). Twice in a row only
    // lays the views out again.
    void showInView(const platform::ui::ViewPtr& view);
    void show() { showInView(nullptr); }
    // Takes the dot, the panel, the colour panel and the backdrop off the screen; with `clear`, also
    // empties the menu.
    void removeAndClearItems(bool clear);
    // No rows, no annotation mode, no toggle on (the toggle rows stay until the next set-up).
    void reset();
    // Closes the colour panel and the panel, as a touch on the backdrop does.
    void hide();
    void setDotViewEnabled(bool enabled);
    // Toggle state from the screens; indices outside the rows are ignored. Nothing is redrawn.
    void menuListSelectItemAtIndex(int64_t index);
    void menuListDeselectItemAtIndex(int64_t index);
    void menuListDeselectAllItems();
    // Redraws the list, the rows sliding in one after another when animated.
    void refreshMenuListWithAnimation(bool animated);

    std::shared_ptr<KVControlMenuDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<KVControlMenuDelegate> delegate) { delegate_ = std::move(delegate); }

    // --- Gestures and actions (also callable directly)
    void smallDotViewDidClicked();
    void showMainView(bool animated);
    void hideAnnotationViewAndMainView();
    // One step of a drag of the dot: the pan's state, translation and velocity in the key window.
    void handlePan(platform::ui::GestureState state, const Point& translation, const Point& velocity);
    // A long press on the list, at a point of the list's content.
    void handleLongPressed(platform::ui::GestureState state, const Point& locationInList);
    void redButtonDidClicked(platform::ui::Button& button);
    void greenButtonDidClicked(platform::ui::Button& button);
    void blueButtonDidClicked(platform::ui::Button& button);
    void eraserButtonDidClicked(platform::ui::Button& button);
    void handleBackgroundViewTapped() { hide(); }
    void statusBarOrientationDidChanged() { rotateViewsAccordingToStatusBarOrientation(); }
    // Places the floating views for the current host view and status-bar orientation.
    void rotateViewsAccordingToStatusBarOrientation();

    // --- Backdrop, list data source and delegate
    void touchesBegan() override { hide(); }
    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                            const platform::ui::IndexPath& indexPath) override;
    double heightForRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;
    bool shouldHighlightRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;
    void didSelectRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;

    // --- Outlets the "ControlMenuView" layout connects
    void setMenuListView(std::weak_ptr<platform::ui::TableView> list) { menuListView_ = std::move(list); }
    void setDotImageView(std::weak_ptr<platform::ui::ImageView> image) { dotImageView_ = std::move(image); }

    // --- State
    const platform::ui::ViewPtr& smallDotView() const { return smallDotView_; }
    const platform::ui::ViewPtr& mainView() const { return mainView_; }
    const platform::ui::ViewPtr& annotationButtonView() const { return annotationButtonView_; }
    std::shared_ptr<platform::ui::TableView> menuListView() const { return menuListView_.lock(); }
    std::shared_ptr<platform::ui::ImageView> dotImageView() const { return dotImageView_.lock(); }
    const std::shared_ptr<KVDimBackgroundView>& backgroundView() const { return backgroundView_; }
    const std::vector<KVControlMenuItemPtr>& menuArray() const { return menuArray_; }
    bool isWithAnnotationMode() const { return withAnnotationMode_; }
    const std::set<int64_t>& selectedSet() const { return selectedSet_; }
    int64_t selectedIndex() const { return selectedIndex_; }
    bool isLongPressed() const { return longPressed_; }
    bool isMainViewShowing() const { return mainviewShowing_; }
    // The host view; once it is gone, the view of the key window's root screen (or of what it presents).
    platform::ui::ViewPtr currentView() const;

    Rect mainViewShowFrame() const { return mainViewShowFrame_; }
    Rect mainViewHideFrame() const { return mainViewHideFrame_; }
    Rect annotationButtonViewFrame() const { return annotationButtonViewFrame_; }
    Point smallDotViewCenterPoint() const { return smallDotViewCenterPoint_; }
    double dotViewXMinLimit() const { return dotViewXMinLimit_; }
    double dotViewXMaxLimit() const { return dotViewXMaxLimit_; }
    double initialMainViewFrameWidth() const { return initialMainViewFrameWidth_; }
    Rect mainViewWindowShowFrame() const { return mainViewWindowShowFrame_; }
    Rect mainViewWindowHideFrame() const { return mainViewWindowHideFrame_; }
    Rect annotationButtonViewWindowFrame() const { return annotationButtonViewWindowFrame_; }
    Point smallDotViewWindowCenterPoint() const { return smallDotViewWindowCenterPoint_; }
    int64_t windowOrientation() const { return windowOrientation_; }
    Point lastPosition() const { return lastPosition_; }
    Point beganTranslation() const { return beganTranslation_; }
    unsigned panDirection() const { return panDirection_; }

    KVControlMenu() = default;  // use create()

private:
    using ColourHandler = void (KVControlMenuDelegate::*)(platform::ui::Button&);

    void setUp();
    // Closes the colour panel and the panel, then passes the button to the delegate's operation.
    void colourButtonDidClicked(platform::ui::Button& button, ColourHandler handler);
    // The geometry in the host view's coordinates, once the host (or the window) has a real size.
    bool computeGeometry(const platform::ui::View& host, const platform::ui::View& window);
    KVControlMenuItemPtr itemAt(int64_t index) const;

    std::weak_ptr<KVControlMenuDelegate> delegate_;

    platform::ui::ViewPtr smallDotView_;
    platform::ui::ViewPtr mainView_;
    platform::ui::ViewPtr annotationButtonView_;
    std::weak_ptr<platform::ui::TableView> menuListView_;
    std::weak_ptr<platform::ui::ImageView> dotImageView_;
    std::shared_ptr<KVDimBackgroundView> backgroundView_;

    std::vector<KVControlMenuItemPtr> menuArray_;
    bool withAnnotationMode_ = false;
    std::set<int64_t> selectedSet_;
    int64_t selectedIndex_ = -1;
    bool longPressed_ = false;
    bool mainviewShowing_ = false;
    std::weak_ptr<platform::ui::View> currentView_;

    Rect mainViewShowFrame_;
    Rect mainViewHideFrame_;
    Rect annotationButtonViewFrame_;
    Point smallDotViewCenterPoint_;
    double dotViewXMinLimit_ = 0;
    double dotViewXMaxLimit_ = 0;
    double initialMainViewFrameWidth_ = 0;
    Rect mainViewWindowShowFrame_;
    Rect mainViewWindowHideFrame_;
    Rect annotationButtonViewWindowFrame_;
    Point smallDotViewWindowCenterPoint_;
    int64_t windowOrientation_ = 0;

    Point lastPosition_;
    Point beganTranslation_;
    unsigned panDirection_ = KVControlMenuPanDirectionNone;

    // Counts the panel's openings, closings and removals: an animation's end applies only to its own.
    uint64_t panelTransition_ = 0;
    platform::foundation::ObserverToken orientationObserver_;
};
