/*
 * Keeps a stack of screens whose top view fills the container view. Push, pop and
 * setViewControllers update stack_ first, then call transition. transition records a Transition in
 * transition_, loads the arriving view, sends beginAppearance when on screen, places both views,
 * and then completes at once or after a sliding animation. complete removes the leaving view,
 * sends endAppearance, and detaches removed screens that are not back in the stack. Each push, pop
 * and set first calls finishTransition, so at most one transition is pending, and the done flag
 * lets complete run only once whichever path reaches it.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>

namespace platform::ui {

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    // A null root leaves the stack empty.
    if (!root) return;
    addChildViewController(root);
    stack_.push_back(std::move(root));
}

void NavigationController::loadView() {
    auto v = std::make_shared<View>(Application::shared().screenBounds());
    setView(v);
    // The root screen given at creation is adopted here, where shared_from_this works.
    for (auto& c : std::vector<std::shared_ptr<ViewController>>(stack_)) addChildViewController(c);
    if (auto top = topViewController()) {
        const ViewPtr& tv = top->view();
        // The top view fills the container and resizes with it.
        tv->setFrame(v->bounds());
        tv->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        v->addSubview(tv);
    }
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    auto top = topViewController();
    // What the top screen presents comes first, then what this controller itself presents.
    if (top && top->presentedViewController()) return top->presentedViewController();
    if (presentedViewController()) return presentedViewController();
    return top;
}

std::vector<ViewController*> NavigationController::appearanceChildren() const {
    if (transition_) return {};  // the transition drives the two screens it moves
    if (stack_.empty()) return {};
    // Outside a transition, only the top screen has its appearance calls forwarded.
    return {stack_.back().get()};
}

bool NavigationController::shouldAutorotate() const {
    auto top = topViewController();
    // With an empty stack, rotation is allowed.
    return top ? top->shouldAutorotate() : true;
}

bool NavigationController::onScreen() const { return isAppeared() || isAppearing(); }

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
    if (!controller) return;
    // A screen already anywhere in the stack is not pushed again.
    if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) return;  // already in the stack
    finishTransition();
    // Loads the container view (and adopts the root) before the transition reads its bounds.
    view();
    auto from = topViewController();
    addChildViewController(controller);
    stack_.push_back(controller);
    // Nothing leaves the stack on a push, so the removed list is empty and the move is forward.
    transition(from, controller, {}, animated, true);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    finishTransition();
    // At the root or with an empty stack, nothing is popped, though a pending transition is still
    // finished.
    if (stack_.size() < 2) return nullptr;
    auto popped = stack_.back();
    stack_.pop_back();
    // The popped screen goes in the removed list so complete detaches it once the slide ends.
    transition(popped, stack_.back(), {popped}, animated, false);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const ViewController* target,
                                                                                       bool animated) {
    finishTransition();
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](const auto& c) { return c.get() == target; });
    // An unknown target, or one already on top, pops nothing and starts no transition.
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
    stack_.erase(it + 1, stack_.end());
    // The slide runs from the topmost popped screen straight to the target. The screens between
    // are not shown and are detached in complete.
    transition(popped.back(), stack_.back(), popped, animated, false);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    finishTransition();
    view();
    // Null entries are dropped before anything else uses the list.
    std::erase(controllers, nullptr);
    auto oldTop = topViewController();
    std::vector<std::shared_ptr<ViewController>> removed;
    for (const auto& c : stack_)
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) removed.push_back(c);
    stack_ = std::move(controllers);
    for (const auto& c : stack_) addChildViewController(c);
    auto newTop = topViewController();
    // With the same top there is no transition and no appearance calls; removed screens are
    // detached right away.
    if (newTop == oldTop) {
        for (const auto& c : removed) {
            if (c->isViewLoaded() && c->view()->superview() == view()) c->view()->removeFromSuperview();
            c->removeFromParentViewController();
        }
        return;
    }
    // The change counts as forward when the old top stays in the new stack (it looks like a push).
    // It counts as backward when the old top was removed (it looks like a pop). An empty old stack
    // also counts as forward.
    const bool forward = oldTop && std::find(removed.begin(), removed.end(), oldTop) == removed.end();
    transition(oldTop, newTop, removed, animated, forward || !oldTop);
}

void NavigationController::transition(const std::shared_ptr<ViewController>& from,
                                      const std::shared_ptr<ViewController>& to,
                                      std::vector<std::shared_ptr<ViewController>> removed, bool animated,
                                      bool forward) {
    const ViewPtr& container = view();
    const Rect bounds = container->bounds();
    const bool visible = onScreen();
    // The move is animated only when asked, on screen, and with both ends present.
    animated = animated && visible && from && to;
    auto t = std::make_shared<Transition>();
    t->from = from;
    t->to = to;
    t->removed = std::move(removed);
    // transition_ is set before beginAppearance, so appearanceChildren returns nothing while the
    // two screens are driven here.
    transition_ = t;
    if (to) to->view();  // the arriving screen loads before anyone hears of the change
    if (visible) {
        if (from) from->beginAppearance(false, animated);
        if (to) to->beginAppearance(true, animated);
    }
    if (to) {
        const ViewPtr& tv = to->view();
        tv->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        // Going forward, the arriving view goes on top; going back, it goes below the leaving view
        // so that view slides off over it.
        if (forward || !from) {
            container->addSubview(tv);
        } else if (from->isViewLoaded()) {
            container->insertSubviewBelow(tv, from->view().get());
        } else {
            container->addSubview(tv);
        }
        // Start frames at width 320: an animated push starts at x 320, an animated pop at about
        // -106.7, and a non-animated move sits at 0.
        tv->setFrame(animated && forward ? bounds.offsetBy(bounds.size.width, 0) : bounds.offsetBy(
                                                                                  animated ? -bounds.size.width / 3 : 0, 0));
    }
    if (!animated) {
        if (to) to->view()->setFrame(bounds);
        complete(t);
        return;
    }
    // A weak reference, so a pending animation does not keep the controller alive; if it is gone,
    // complete is not called from here.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    View::animate(kTransitionDuration, [&] {
        // The arriving view slides to the bounds. The leaving view moves a third of the width left
        // on a push, or a full width right on a pop.
        if (to) to->view()->setFrame(bounds);
        if (from && from->isViewLoaded())
            from->view()->setFrame(forward ? bounds.offsetBy(-bounds.size.width / 3, 0) : bounds.offsetBy(bounds.size.width, 0));
    }, [weakSelf, t](bool) {
        if (auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock())) self->complete(t);
    });
}

void NavigationController::complete(const std::shared_ptr<Transition>& t) {
    // The done flag lets finishTransition and the animation's completion both reach here while the
    // work runs only once.
    if (t->done) return;
    t->done = true;
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    // The leaving view is taken out and reset to the full bounds, ready for when it returns to the
    // top.
    if (t->from && t->from != t->to && t->from->isViewLoaded()) {
        t->from->view()->removeFromSuperview();
        t->from->view()->setFrame(view()->bounds());
    }
    // Clears transition_ only if no newer transition has replaced it.
    if (transition_ == t) transition_ = nullptr;
    if (t->from) t->from->endAppearance();
    if (t->to) t->to->endAppearance();
    for (const auto& c : t->removed) {
        // Screens put back into the stack since the change are kept.
        if (std::find(stack_.begin(), stack_.end(), c) != stack_.end()) continue;
        if (c->isViewLoaded() && c->view()->superview() == view()) c->view()->removeFromSuperview();
        c->removeFromParentViewController();
    }
    if (t->to) t->to->setNeedsStatusBarAppearanceUpdate();
}

void NavigationController::finishTransition() {
    if (!transition_) return;
    auto t = transition_;
    // Stops both slides, then snaps the arriving view into place before completing.
    if (t->to && t->to->isViewLoaded()) t->to->view()->removeAllAnimations();
    if (t->from && t->from->isViewLoaded()) t->from->view()->removeAllAnimations();
    if (t->to && t->to->isViewLoaded()) t->to->view()->setFrame(view()->bounds());
    complete(t);
}

}  // namespace platform::ui
