/*
 * Runs a floating side menu: a small dot at the window's edge, a panel that slides in from the
 * right with a list of items, a dimmed backdrop behind it, and a colour panel for annotation mode.
 * The views come once from a layout; setupWithItems fills the rows, and showInView adds the views
 * to the key window. Geometry is computed once in host coordinates and converted to window
 * coordinates on each showing and rotation. Each show, hide or removal bumps panelTransition_, so
 * the completion of an older animation does nothing. A tap on the dot opens the panel, a drag
 * moves the dot or pulls the panel out, and a long press on the first row opens the colours; row
 * choices go to the delegate.
 */
#include "menu/KVControlMenu.h"

#include <algorithm>
#include <cmath>

#include "menu/KVControlMenuLayouts.h"
#include "platform/foundation/KVLog.h"
#include "platform/system/Vibration.h"
#include "platform/ui/Application.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Nib.h"
#include "platform/ui/TableReloadAnimation.h"
#include "platform/ui/ViewController.h"

using platform::foundation::NotificationCenter;
using platform::graphics::Color;
using platform::graphics::Image;
using platform::graphics::Size;
using platform::ui::Application;
using platform::ui::GestureRecognizer;
using platform::ui::GestureState;
using platform::ui::IndexPath;
using platform::ui::TableView;
using platform::ui::View;
using platform::ui::ViewPtr;

KVControlMenu& KVControlMenu::sharedInstance() {
    // Made once, thread-safe, and never destroyed: screens reach it until exit.
    static std::shared_ptr<KVControlMenu>* instance = new std::shared_ptr<KVControlMenu>(create());
    return **instance;
}

// weak_from_this only works once a shared_ptr owns the object, so set-up runs here after
// make_shared rather than in the constructor.
std::shared_ptr<KVControlMenu> KVControlMenu::create() {
    auto menu = std::make_shared<KVControlMenu>();
    menu->setUp();
    return menu;
}

void KVControlMenu::setUp() {
    // The layouts are registered only when the menu's layout is not known yet.
    if (!platform::ui::Nib::exists(KVControlMenuLayouts::kMenuViewNib)) KVControlMenuLayouts::registerLayouts();
    auto views = platform::ui::Nib::load(KVControlMenuLayouts::kMenuViewNib, this);
    // The layout's views are taken by position: dot, panel, colour panel; any further views are
    // ignored.
    if (views.size() >= 3) {
        smallDotView_ = views[0];
        mainView_ = views[1];
        annotationButtonView_ = views[2];
    } else {
        // Without its layout the menu still answers every call; it just has nothing to show.
        KVLog("control menu: layout %s has %zu views", KVControlMenuLayouts::kMenuViewNib, views.size());
        smallDotView_ = std::make_shared<View>();
        mainView_ = std::make_shared<View>();
        annotationButtonView_ = std::make_shared<View>();
    }
    // A zero show frame means the geometry is not computed yet; showInView computes it on the
    // first showing that finds a usable size.
    mainViewShowFrame_ = Rect::zero();
    // The panel's width from the layout stays its width on every screen. It is also the drag
    // distance that opens the panel fully.
    initialMainViewFrameWidth_ = mainView_->frame().width();

    // Every callback holds only a weak reference: the views and recognizers are owned by the menu,
    // so a strong capture would keep it alive through them.
    std::weak_ptr<KVControlMenu> weak = weak_from_this();
    if (auto list = menuListView()) {
        list->registerNib(KVControlMenuLayouts::kCellNib, KVControlMenuLayouts::kCellIdentifier);
        list->setBackgroundColor(Color::clear());
        list->setDataSource(weak);
        list->setDelegate(weak);
        auto longPress = std::make_shared<platform::ui::LongPressGestureRecognizer>([weak](GestureRecognizer& r) {
            auto self = weak.lock();
            if (self) self->handleLongPressed(r.state(), r.locationInView(self->menuListView().get()));
        });
        longPress->setMinimumPressDuration(kLongPressDuration);
        // The list still sees the press: its lift chooses the row (ignored on the colour row).
        longPress->setCancelsTouchesInView(false);
        list->addGestureRecognizer(longPress);
    }
    mainView_->setBackgroundColor(Color::pattern(Image::named(KVControlMenuLayouts::kPanelBackgroundImage)));

    if (auto dotImage = dotImageView()) {
        dotImage->setUserInteractionEnabled(true);
        dotImage->addGestureRecognizer(std::make_shared<platform::ui::TapGestureRecognizer>([weak](GestureRecognizer&) {
            if (auto self = weak.lock()) self->smallDotViewDidClicked();
        }));
    }
    smallDotView_->addGestureRecognizer(std::make_shared<platform::ui::PanGestureRecognizer>([weak](GestureRecognizer& r) {
        auto self = weak.lock();
        if (!self) return;
        auto& pan = static_cast<platform::ui::PanGestureRecognizer&>(r);
        self->handlePan(pan.state(), pan.translationInView(nullptr), pan.velocityInView(nullptr));
    }));

    // The backdrop gets its frame, the window's bounds, when the geometry is first computed.
    backgroundView_ = std::make_shared<KVDimBackgroundView>(Rect::zero());
    backgroundView_->setBackgroundColor(Color(0, 0, 0, kBackdropAlpha));
    backgroundView_->setDelegate(weak);
}

// Items and toggles

bool KVControlMenu::setupWithItems(std::vector<KVControlMenuItemPtr> items, bool annotationMode,
                                   std::set<int64_t> selectedSet) {
    // Resetting first means a rejected list leaves no rows. selectedSet_ is not touched by reset,
    // so it is cleared on failure and replaced on success.
    reset();
    // Example: items {a, null, b} finds the gap at 1, logs "item 1 of 3", and returns false with
    // an empty menu.
    const auto missing = std::find(items.begin(), items.end(), nullptr);
    if (missing != items.end()) {
        KVLog("control menu: item %td of %zu is missing; no rows set up", missing - items.begin(), items.size());
        selectedSet_.clear();
        return false;
    }
    menuArray_ = std::move(items);
    withAnnotationMode_ = annotationMode;
    selectedSet_ = std::move(selectedSet);
    return true;
}

// The items' own selected marks stay as they are; only the menu's index is dropped.
void KVControlMenu::reset() {
    menuArray_.clear();
    withAnnotationMode_ = false;
    selectedIndex_ = -1;
}

KVControlMenuItemPtr KVControlMenu::itemAt(int64_t index) const {
    // Any index outside the rows gives null, including -1 for no selection, so selectedIndex_ can
    // be passed straight in.
    if (index < 0 || index >= static_cast<int64_t>(menuArray_.size())) return nullptr;
    return menuArray_[static_cast<size_t>(index)];
}

// Only the marks change; the rows show them after the list is redrawn.
void KVControlMenu::menuListSelectItemAtIndex(int64_t index) {
    auto item = itemAt(index);
    if (!item) return;
    item->setSelected(true);
    selectedIndex_ = index;
}

void KVControlMenu::menuListDeselectItemAtIndex(int64_t index) {
    auto item = itemAt(index);
    if (!item) return;
    item->setSelected(false);
    // Deselecting a row that is not the current one leaves the current selection in place.
    if (selectedIndex_ == index) selectedIndex_ = -1;
}

void KVControlMenu::menuListDeselectAllItems() {
    // setupWithItems accepts no list with a null item, so none is checked for here.
    for (const auto& item : menuArray_) item->setSelected(false);
    selectedIndex_ = -1;
}

void KVControlMenu::refreshMenuListWithAnimation(bool animated) {
    auto list = menuListView();
    if (!list) return;
    if (animated) {
        platform::ui::reloadDataWithSlideAnimation(*list);
    } else {
        list->reloadData();
    }
}

void KVControlMenu::setDotViewEnabled(bool enabled) { smallDotView_->setUserInteractionEnabled(enabled); }

// Showing and removing

ViewPtr KVControlMenu::currentView() const {
    // This is the host the caller gave, while it lives. Otherwise it is the view of what the key
    // window's root controller presents, or the root's own view.
    if (auto view = currentView_.lock()) return view;
    auto window = Application::shared().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    if (!root) return nullptr;
    if (auto presented = root->presentedViewController()) return presented->view();
    return root->view();
}

void KVControlMenu::showInView(const ViewPtr& view) {
    // A null view keeps the earlier host.
    if (view) currentView_ = view;
    auto window = Application::shared().keyWindow();
    auto host = currentView();
    if (!window || !host) {
        KVLog("control menu: no window to show in");
        return;
    }
    // Already on a window: only the frames are converted again, with no second observer and no
    // second adding of views.
    if (mainView_->window()) {
        rotateViewsAccordingToStatusBarOrientation();
        return;
    }
    std::weak_ptr<KVControlMenu> weak = weak_from_this();
    // The observer is kept in orientationObserver_ and dropped in removeAndClearItems.
    orientationObserver_ = NotificationCenter::defaultCenter().addObserver(
        platform::ui::kStatusBarOrientationDidChangeNotification, [weak](const platform::foundation::Notification&) {
            if (auto self = weak.lock()) self->statusBarOrientationDidChanged();
        });

    // The geometry is computed once, in the coordinates of the host at that time, and reused by
    // later showings. When no size is known yet, the frames stay zero and the next showing tries
    // again.
    if (mainViewShowFrame_ == Rect::zero() && computeGeometry(*host, *window)) {
        mainView_->setFrame(host->convertRectTo(mainViewHideFrame_, nullptr));
        smallDotView_->setCenter(host->convertPointTo(smallDotViewCenterPoint_, nullptr));
        backgroundView_->setFrame(window->bounds());
        if (Application::shared().isTablet()) {
            // On a tablet the rows start a fifth of the panel's height down, the same offset
            // computeGeometry gives the colour panel.
            if (auto list = menuListView()) list->setContentInset({mainViewShowFrame_.height() / 5, 0, 0, 0});
        }
    }

    // A pending animation of an earlier opening or closing must not unhide the backdrop or list
    // after this. Each showing starts closed: only the dot is visible.
    ++panelTransition_;
    if (auto list = menuListView()) list->setHidden(true);
    smallDotView_->setHidden(false);
    annotationButtonView_->setHidden(true);
    backgroundView_->setHidden(true);
    // Each view is added above the last, so the backdrop is lowest and the panel is on top.
    window->addSubview(backgroundView_);
    window->addSubview(smallDotView_);
    window->addSubview(annotationButtonView_);
    window->addSubview(mainView_);
    rotateViewsAccordingToStatusBarOrientation();
}

// Example: a host of 768×1024, a panel 300 wide and a dot of 40×40 give show frame {468, 0, 300,
// 1024}, hide frame {768, 0, 300, 1024} and dot centre {748, 341.3}. The dot's limits, 20 and the
// window's height minus 20, clamp its y when dragged.
bool KVControlMenu::computeGeometry(const View& host, const View& window) {
    // A host that is not laid out yet has no size; the window it will fill has.
    Size size = host.bounds().size;
    if (size.width <= 0 || size.height <= 0) size = window.bounds().size;
    if (size.width <= 0 || size.height <= 0) return false;
    const double W = size.width;
    const double H = size.height;
    const double mw = initialMainViewFrameWidth_;
    const Rect dot = smallDotView_->bounds();
    const Rect colours = annotationButtonView_->bounds();

    mainViewShowFrame_ = {W - mw, 0, mw, H};
    mainViewHideFrame_ = {W, 0, mw, H};
    smallDotViewCenterPoint_ = {W - dot.width() / 2, H / 3};
    dotViewXMinLimit_ = dot.height() / 2;
    dotViewXMaxLimit_ = window.bounds().height() - dotViewXMinLimit_;
    // On a tablet the colour panel starts H/5 down, for example 204.8 for H = 1024, beside the
    // first row pushed down by the list's inset.
    const double y0 = Application::shared().isTablet() ? H / 5 : 0;
    annotationButtonViewFrame_ = {W - mw - colours.width(), y0 + kColourPanelTopMargin, colours.width(),
                                  colours.height()};
    return true;
}

void KVControlMenu::rotateViewsAccordingToStatusBarOrientation() {
    windowOrientation_ = static_cast<int64_t>(Application::shared().statusBarOrientation());
    auto host = currentView();
    if (!host) return;
    // The window turns with the interface, so the host's geometry only needs converting.
    mainViewWindowShowFrame_ = host->convertRectTo(mainViewShowFrame_, nullptr);
    mainViewWindowHideFrame_ = host->convertRectTo(mainViewHideFrame_, nullptr);
    annotationButtonViewWindowFrame_ = host->convertRectTo(annotationButtonViewFrame_, nullptr);
    smallDotViewWindowCenterPoint_ = host->convertPointTo(smallDotViewCenterPoint_, nullptr);

    smallDotView_->setCenter(smallDotViewWindowCenterPoint_);
    annotationButtonView_->setFrame(annotationButtonViewWindowFrame_);
    // The panel's frame follows mainviewShowing_, so a rotation keeps it open or closed.
    mainView_->setFrame(mainviewShowing_ ? mainViewWindowShowFrame_ : mainViewWindowHideFrame_);
}

// With clear set, the rows are emptied and redrawn; otherwise the items stay for the next
// showInView.
void KVControlMenu::removeAndClearItems(bool clear) {
    if (clear) {
        reset();
        if (auto list = menuListView()) list->reloadData();
    }
    // An opening or closing still under way must not change the panel when it ends.
    ++panelTransition_;
    // Removing the animations runs their completions early; the counter bumped above makes them do
    // nothing.
    mainView_->removeAllAnimations();
    mainView_->removeFromSuperview();
    smallDotView_->removeFromSuperview();
    annotationButtonView_->removeFromSuperview();
    backgroundView_->removeFromSuperview();
    mainviewShowing_ = false;
    // A colour panel opened by a long press left with the menu; the next choice of the first row counts.
    longPressed_ = false;
    // Dropping the observer ends the rotation handling until the next showInView.
    orientationObserver_.reset();
}

// Opening and closing

void KVControlMenu::smallDotViewDidClicked() { showMainView(true); }

// Each call takes a new transition number; a hide or removal before the slide ends takes a newer
// one.
void KVControlMenu::showMainView(bool animated) {
    smallDotView_->setHidden(true);
    auto list = menuListView();
    if (list) list->setHidden(false);
    const uint64_t transition = ++panelTransition_;
    if (animated) {
        std::weak_ptr<KVControlMenu> weak = weak_from_this();
        View::animate(
            kAnimationDuration, [&] { mainView_->setFrame(mainViewWindowShowFrame_); },
            [weak, transition](bool) {
                auto self = weak.lock();
                // Closed, removed or shown again before it was fully open: the panel is not open.
                if (!self || self->panelTransition_ != transition) return;
                self->backgroundView_->setHidden(false);
                // For an animated opening, mainviewShowing_ becomes true only here, so pan steps
                // during the slide are still handled.
                self->mainviewShowing_ = true;
            });
    } else {
        mainView_->setFrame(mainViewWindowShowFrame_);
        backgroundView_->setHidden(false);
        mainviewShowing_ = true;
    }
    // The rows slide in on each opening. The delegate is told at once, even before an animated
    // opening ends.
    if (list) platform::ui::reloadDataWithSlideAnimation(*list);
    if (auto d = delegate()) d->menuListViewDidShown();
}

void KVControlMenu::hide() { hideAnnotationViewAndMainView(); }

void KVControlMenu::hideAnnotationViewAndMainView() {
    annotationButtonView_->setHidden(true);
    std::weak_ptr<KVControlMenu> weak = weak_from_this();
    const uint64_t transition = ++panelTransition_;
    View::animate(
        kAnimationDuration, [&] { mainView_->setFrame(mainViewWindowHideFrame_); },
        [weak, transition](bool) {
            auto self = weak.lock();
            // Opened again meanwhile: that state stands.
            if (!self || self->panelTransition_ != transition) return;
            self->smallDotView_->setHidden(false);
            self->backgroundView_->setHidden(true);
            if (auto list = self->menuListView()) list->setHidden(true);
        });
    // This is set at once, not when the slide ends, so a rotation during the slide places the
    // panel at its hidden frame. Clearing longPressed_ makes the next choice of the first row
    // count.
    mainviewShowing_ = false;
    longPressed_ = false;
}

// Dragging the dot: along the edge moves it; across the edge pulls the panel out.

void KVControlMenu::handlePan(GestureState state, const Point& translation, const Point& velocity) {
    switch (state) {
        case GestureState::Began:
            // The start point and translation are kept, and the direction is chosen later by the
            // first decisive step.
            lastPosition_ = smallDotView_->center();
            beganTranslation_ = translation;
            panDirection_ = KVControlMenuPanDirectionNone;
            return;
        case GestureState::Changed:
            break;
        case GestureState::Ended: {
            const Point c = smallDotView_->center();
            // The dot returns to its edge x but keeps its y. A pull that stopped short opens the
            // panel. A pull that reached full width has already opened it and reset the direction,
            // so it does not open twice.
            smallDotView_->setCenter({lastPosition_.x, c.y});
            if (panDirection_ == KVControlMenuPanDirectionPullOut) showMainView(true);
            return;
        }
        case GestureState::Cancelled: {
            // The finger was taken away (the window lost it): nothing is left half pulled out.
            const Point c = smallDotView_->center();
            smallDotView_->setCenter({lastPosition_.x, c.y});
            if (!mainviewShowing_) mainView_->setFrame(mainViewWindowHideFrame_);
            panDirection_ = KVControlMenuPanDirectionNone;
            return;
        }
        default:
            return;
    }
    // The rest of a drag that already opened the panel moves nothing.
    if (mainviewShowing_) return;
    const double along = std::fabs(velocity.y);
    const double across = std::fabs(velocity.x);
    if (panDirection_ == KVControlMenuPanDirectionNone) {
        // A direction is chosen only when one speed is kDirectionRatio times the other. With a
        // ratio of 2, a velocity of (−300, 100) gives 300 > 200, which is a pull-out. A step that
        // is neither waits for the next.
        if (along > kDirectionRatio * across) {
            panDirection_ = KVControlMenuPanDirectionAlongEdge;
        } else if (across > kDirectionRatio * along) {
            panDirection_ = KVControlMenuPanDirectionPullOut;
        } else {
            return;
        }
    }
    if (panDirection_ == KVControlMenuPanDirectionAlongEdge) {
        // The dot follows the finger from where it started, clamped to its limits.
        const double y = lastPosition_.y + (translation.y - beganTranslation_.y);
        smallDotView_->setCenter({lastPosition_.x, std::clamp(y, dotViewXMinLimit_, dotViewXMaxLimit_)});
        return;
    }
    // Pulling out: only steps toward the middle of the screen count.
    if (velocity.x >= 0) return;
    // d is negative while pulling left. For a panel 300 wide, d = −120 moves the dot 120 left and
    // shows 120 points of the panel. At |d| ≥ 300, the panel opens without animation.
    const double d = translation.x - beganTranslation_.x;
    if (std::fabs(d) >= initialMainViewFrameWidth_) {
        showMainView(false);
        panDirection_ = KVControlMenuPanDirectionNone;
        return;
    }
    smallDotView_->setCenter({lastPosition_.x + d, lastPosition_.y});
    mainView_->setFrame(mainViewWindowHideFrame_.offsetBy(d, 0));
}

// Long press and colours

void KVControlMenu::handleLongPressed(GestureState state, const Point& locationInList) {
    // Only the start of the press acts.
    if (!withAnnotationMode_ || state != GestureState::Began) return;
    platform::system::vibrate();
    auto list = menuListView();
    auto row = list ? list->indexPathForRow(locationInList) : std::nullopt;
    // The colours belong to the first row: while it is disabled (a slide show that does not play) they
    // stay shut.
    auto first = itemAt(0);
    // The list still gets the lift of this press, and didSelectRow ignores it because longPressed_
    // is set.
    if (row && row->section == 0 && row->row == 0 && first && first->isStateEnabled()) {
        annotationButtonView_->setHidden(false);
        longPressed_ = true;
    }
}

void KVControlMenu::colourButtonDidClicked(platform::ui::Button& button, ColourHandler handler) {
    hideAnnotationViewAndMainView();
    // The panels close first; then the delegate's matching method is called through the member
    // pointer.
    if (auto d = delegate()) ((*d).*handler)(button);
}

void KVControlMenu::redButtonDidClicked(platform::ui::Button& button) {
    colourButtonDidClicked(button, &KVControlMenuDelegate::redButtonDidClicked);
}

void KVControlMenu::greenButtonDidClicked(platform::ui::Button& button) {
    colourButtonDidClicked(button, &KVControlMenuDelegate::greenButtonDidClicked);
}

void KVControlMenu::blueButtonDidClicked(platform::ui::Button& button) {
    colourButtonDidClicked(button, &KVControlMenuDelegate::blueButtonDidClicked);
}

void KVControlMenu::eraserButtonDidClicked(platform::ui::Button& button) {
    colourButtonDidClicked(button, &KVControlMenuDelegate::eraserButtonDidClicked);
}

// The list

long KVControlMenu::numberOfRows(TableView&, long) { return static_cast<long>(menuArray_.size()); }

double KVControlMenu::heightForRow(TableView&, const IndexPath&) {
    return Application::shared().isTablet() ? kRowHeightTablet : kRowHeightPhone;
}

std::shared_ptr<platform::ui::TableViewCell> KVControlMenu::cellForRow(TableView& table, const IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<KVControlMenuCell>(
        table.dequeueReusableCell(KVControlMenuLayouts::kCellIdentifier));
    // A fresh cell is made when the list has none to reuse under the identifier.
    if (!cell) cell = std::make_shared<KVControlMenuCell>(KVControlMenuLayouts::kCellIdentifier);
    // The rows drawn may be those of the previous set-up until the list is redrawn.
    auto item = itemAt(indexPath.row);
    cell->setItem(item);
    cell->setBackgroundColor(Color::clear());
    auto icon = cell->iconImageView();
    auto title = cell->titlaLabel();
    if (title) title->setText(item ? item->titleString() : std::string());
    const bool enabled = item && item->isStateEnabled();
    if (icon) icon->setImage(!item ? nullptr : enabled ? item->iconImage() : item->disabledIconImage());
    // A disabled row's cell takes no touches, besides not being highlighted.
    cell->setUserInteractionEnabled(enabled);
    cell->showItemSelection();
    return cell;
}

bool KVControlMenu::shouldHighlightRow(TableView&, const IndexPath& indexPath) {
    // A disabled row takes no touches.
    auto item = itemAt(indexPath.row);
    return item && item->isStateEnabled();
}

void KVControlMenu::didSelectRow(TableView& table, const IndexPath& indexPath) {
    // The table keeps no selection; the items' own marks show it.
    table.deselectRow(indexPath, false);
    const int64_t row = indexPath.row;
    auto item = itemAt(row);
    if (!item) return;
    // The lift that ends the long press on the colour row.
    if (withAnnotationMode_ && row == 0 && longPressed_) return;
    // Rows in selectedSet_ are toggles with at most one on. Choosing the one that is on turns it
    // off and reports a deselection; choosing another moves the mark. Other rows only report the
    // choice. Example: with {1, 3} and row 1 on, choosing 3 marks 3; choosing 3 again gives index
    // −1 and a deselection.
    if (selectedSet_.count(row)) {
        if (row == selectedIndex_) {
            selectedIndex_ = -1;
            item->setSelected(false);
            hideAnnotationViewAndMainView();
            if (auto d = delegate()) d->menuListDidDeselectedAtIndex(indexPath);
            return;
        }
        if (auto previous = itemAt(selectedIndex_)) previous->setSelected(false);
        item->setSelected(true);
        selectedIndex_ = row;
    }
    // Every choice closes the panel before the delegate hears of it.
    hideAnnotationViewAndMainView();
    if (auto d = delegate()) d->menuListDidSelectedAtIndex(indexPath);
}
