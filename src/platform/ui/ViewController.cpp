/*
 * Runs a screen's life: loading its root view on first use, keeping parent/child links, stepping
 * the appearance state (begin, then end) through the screen and its children, passing touches up
 * the responder chain, and sliding modal screens in and out of a window. The owning links are
 * children_ and presented_. The back-links parent_, presenting_ and the view's controller_ are raw
 * pointers that the destructor clears. Presentation and dismissal begin the appearance change on
 * both screens at once and end it in one callback, once the slide has finished or been cut short.
 * A touch-swallowing cover lies under the sliding view for as long as the slide lasts.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>

#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// Laid over the window under a screen that slides in or out: until it has arrived or gone, the screens
// under it take no touches (the sliding screen takes none either while it moves).
class TransitionCover final : public View {
public:
    // Its autoresizing lets it grow with the window, so it keeps covering the whole window if the
    // window's size changes.
    explicit TransitionCover(const Rect& frame) : View(frame) { setAutoresizingMask(kFlexibleWidth | kFlexibleHeight); }
    // The empty handlers take every touch that hits the cover and do nothing with it.
    void touchesBegan(const TouchSet&, const TouchEvent&) override {}
    void touchesMoved(const TouchSet&, const TouchEvent&) override {}
    void touchesEnded(const TouchSet&, const TouchEvent&) override {}
    void touchesCancelled(const TouchSet&, const TouchEvent&) override {}
};

// Covers what lies under `sliding` in its window until its transition is over (finished or cut short),
// then runs `done`.
std::function<void(bool)> coveredUntilDone(const ViewPtr& sliding, std::function<void(bool)> done) {
    std::shared_ptr<View> cover;
    // A cover is made only when the sliding view sits directly in a window. Otherwise `cover`
    // stays null and the callback just runs `done`.
    if (Window* window = sliding->window(); window && sliding->superview().get() == window) {
        cover = std::make_shared<TransitionCover>(window->bounds());
        // Placed just below the sliding view, so it lies over every other view of the window.
        window->insertSubviewBelow(cover, sliding.get());
    }
    // The callback's copy of `cover` keeps it alive until the transition ends. `finished` is
    // passed through unchanged.
    return [cover, done = std::move(done)](bool finished) {
        if (cover) cover->removeFromSuperview();
        done(finished);
    };
}

}  // namespace

ViewController::ViewController() = default;

// Clears the raw back-links that other objects hold to this screen, because the children and the
// presented screen may outlive it through other owners.
ViewController::~ViewController() {
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    for (auto& child : children_) child->parent_ = nullptr;
    if (presented_) presented_->presenting_ = nullptr;
}

const ViewPtr& ViewController::view() {
    // `loading_` stops recursion: a call to view() from inside loadView() returns the still-null
    // view. viewDidLoad() runs after the flag is cleared, so it may use view() freely.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        // A loadView() override that set no view still ends up with a plain view of the screen's
        // size.
        if (!view_) setView(std::make_shared<View>(Application::shared().screenBounds()));
        loading_ = false;
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(ViewPtr view) {
    // The old view's link is cleared only when it still names this screen, so a view already taken
    // over by another controller keeps its link.
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    view_ = std::move(view);
    if (view_) view_->controller_ = this;
}

void ViewController::loadView() {
    auto v = std::make_shared<View>(Application::shared().screenBounds());
    v->setBackgroundColor(Color::white());
    setView(v);
}

void ViewController::setNeedsStatusBarAppearanceUpdate() {
    Application::shared().setStatusBarStyle(preferredStatusBarStyle());
    Application::shared().setStatusBarHidden(prefersStatusBarHidden());
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    // Null, this screen itself and an existing child are ignored, so there are no duplicates or
    // self-cycles. A child of another parent is first taken from that parent.
    if (!child || child.get() == this) return;
    if (child->parent_ == this) return;
    child->removeFromParentViewController();
    children_.push_back(child);
    child->parent_ = this;
}

void ViewController::removeFromParentViewController() {
    ViewController* parent = parent_;
    if (!parent) return;
    // The parent's list may hold the last owner, so erasing from it could free this screen
    // mid-call. `keep` delays that until return, but it is null when the screen was not made
    // shared.
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    parent_ = nullptr;
    std::erase_if(parent->children_, [&](const auto& c) { return c.get() == this; });
}

NavigationController* ViewController::navigationController() const {
    // The walk climbs through parents and, from a screen that has none, moves on to its presenter.
    // The starting screen is skipped, so a navigation controller finds the one above it rather
    // than itself.
    for (const ViewController* c = this; c; c = c->parent_ ? c->parent_ : c->presenting_) {
        if (c == this) continue;
        if (auto* nav = dynamic_cast<NavigationController*>(const_cast<ViewController*>(c))) return nav;
    }
    return nullptr;
}

ViewController* ViewController::root() {
    ViewController* c = this;
    while (c->parent_) c = c->parent_;
    return c;
}

std::vector<ViewController*> ViewController::appearanceChildren() const {
    std::vector<ViewController*> out;
    for (const auto& c : children_) out.push_back(c.get());
    return out;
}

void ViewController::beginAppearance(bool appearing, bool animated) {
    // A repeated begin in the same direction is ignored, while a begin in the other direction
    // during a transition flips the state.
    if (appearing && (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing)) return;
    if (!appearing && (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing)) return;
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    lastAnimated_ = animated;
    // The root view is loaded before the will-callbacks, so they can use it.
    view();
    appearance_ = appearing ? Appearance::Appearing : Appearance::Disappearing;
    if (appearing) {
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
    for (ViewController* c : appearanceChildren()) c->beginAppearance(appearing, animated);
}

// Only a pending transition is completed, using the animated flag saved by beginAppearance(). In a
// settled state nothing happens and the children are not visited.
void ViewController::endAppearance() {
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(lastAnimated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(lastAnimated_);
    } else {
        return;
    }
    for (ViewController* c : appearanceChildren()) c->endAppearance();
}

// The chain goes to the root view's superview, then to the parent, then to the presenter, or to
// null when none of these exists.
Responder* ViewController::nextResponder() const {
    if (view_) {
        if (auto s = view_->superview()) return s.get();
    }
    return parent_ ? static_cast<Responder*>(parent_) : presenting_;
}

// Modal presentation

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
    ViewController* host = root();
    // Presentation always starts from the outermost screen. It is refused when there is no screen
    // to show, when the host already presents one, or when the screen is already presented or is
    // the host itself.
    if (!controller || host->presented_ || controller->presenting_ || controller.get() == host) {
        KVLog("present: refused (a screen is already presented, or the screen is already shown)");
        return;
    }
    // The host's view is not loaded just to find its window; without it, the key window is used.
    Window* window = host->isViewLoaded() ? host->view()->window() : nullptr;
    if (!window) {
        if (auto key = Application::shared().keyWindow()) window = key.get();
    }
    if (!window) {
        KVLog("present: no window to present in");
        return;
    }
    // The links are set before the presented view loads, so viewDidLoad() and viewWillAppear()
    // already see their presenter.
    host->presented_ = controller;
    controller->presenting_ = host;
    const ViewPtr& v = controller->view();
    const Rect bounds = window->bounds();
    v->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);

    // The host runs a disappearance only when it is shown or appearing, and `finish` ends it only
    // in that case.
    const bool visible = host->appearance_ == Appearance::Appeared || host->appearance_ == Appearance::Appearing;
    if (visible) host->beginAppearance(false, animated);
    controller->beginAppearance(true, animated);
    // `finish` holds both screens weakly, so the pending slide keeps neither of them alive.
    std::weak_ptr<ViewController> weakHost = host->weak_from_this();
    std::weak_ptr<ViewController> weakShown = controller;
    auto finish = [weakHost, weakShown, visible, completion = std::move(completion)](bool) {
        auto h = weakHost.lock();
        auto shown = weakShown.lock();
        if (h && visible) h->endAppearance();
        if (shown) {
            shown->transitioning_ = false;
            shown->endAppearance();
            shown->setNeedsStatusBarAppearanceUpdate();
        }
        if (completion) completion();
    };
    controller->transitioning_ = true;
    window->addSubview(v);
    if (animated) {
        // For window bounds 0,0,1024×768, the view starts at y 768, just off the bottom, and
        // slides to y 0 over 0.3 s.
        v->setFrame(bounds.offsetBy(0, bounds.size.height));
        // The cover is requested after addSubview, because it is made only for a view that is
        // already in the window.
        View::animate(kTransitionDuration, [&] { v->setFrame(bounds); }, coveredUntilDone(v, std::move(finish)));
    } else {
        v->setFrame(bounds);
        // Without animation the transition completes before this call returns.
        finish(true);
    }
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    ViewController* host = root();
    std::shared_ptr<ViewController> shown = host->presented_;
    if (!shown) {
        // This screen is the presented one: its presenter dismisses it.
        if (host->presenting_) {
            host->presenting_->dismissViewController(animated, std::move(completion));
            return;
        }
        if (completion) foundation::RunLoop::main().async(std::move(completion));
        return;
    }
    // Whatever the presented screen presents goes with it.
    if (shown->presented_) shown->dismissViewController(false);
    const bool coveredVisible = host->isViewLoaded() && host->view()->window() != nullptr;
    shown->beginAppearance(false, animated);
    if (coveredVisible) host->beginAppearance(true, animated);
    std::weak_ptr<ViewController> weakHost = host->weak_from_this();
    // `shown` is held strongly so that it lives until its view is removed, even after the host
    // lets go of it.
    auto finish = [weakHost, shown, coveredVisible, completion = std::move(completion)](bool) {
        if (shown->isViewLoaded()) shown->view()->removeFromSuperview();
        shown->endAppearance();
        if (auto h = weakHost.lock()) {
            if (h->presented_ == shown) h->presented_ = nullptr;
            if (coveredVisible) h->endAppearance();
            h->setNeedsStatusBarAppearanceUpdate();
        }
        shown->presenting_ = nullptr;
        if (completion) completion();
    };
    // For frame 0,0,1024×768, the view slides to y 768. When the view is not in a window, `finish`
    // runs at once.
    if (animated && shown->isViewLoaded() && shown->view()->window()) {
        const ViewPtr& v = shown->view();
        const Rect f = v->frame();
        View::animate(kTransitionDuration, [&] { v->setFrame(f.offsetBy(0, f.size.height)); },
                      coveredUntilDone(v, std::move(finish)));
    } else {
        finish(true);
    }
}

bool ViewController::performSegue(const std::string& identifier, std::any sender) {
    // The storyboard that made this screen is used when one is set; its answer is returned
    // unchanged.
    Storyboard& board = storyboard_ ? *storyboard_ : Storyboard::main();
    return board.performSegue(*this, identifier, std::move(sender));
}

}  // namespace platform::ui
