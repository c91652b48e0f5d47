#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"

namespace platform::ui {

// A stack of screens; the top one fills the controller's view. Pushes and pops move the screens
// sideways over kTransitionDuration when animated; the screen leaving and the one arriving hear
// will/did disappear and will/did appear (when the stack itself is on screen). A change asked for
// while a transition runs first completes that transition. There is no bar drawn: screens draw
// their own title bars; the hidden flag is kept for screens that ask.
class NavigationController : public ViewController {
public:
    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);

    void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    // Returns the popped screen (null at the root).
    std::shared_ptr<ViewController> popViewController(bool animated);
    // Pops everything above `controller`; returns the popped screens, bottom first.
    std::vector<std::shared_ptr<ViewController>> popToViewController(const ViewController* controller, bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    // Replaces the stack (the last one on top).
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    std::shared_ptr<ViewController> topViewController() const;
    // The top screen, or what it presents.
    std::shared_ptr<ViewController> visibleViewController() const;
    bool isTransitioning() const { return transition_ != nullptr; }
    // Completes a running transition at once.
    void finishTransition();

    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false) {
        (void)animated;
        barHidden_ = hidden;
    }

    bool shouldAutorotate() const override;
    void loadView() override;

protected:
    std::vector<ViewController*> appearanceChildren() const override;

private:
    struct Transition {
        std::shared_ptr<ViewController> from;
        std::shared_ptr<ViewController> to;
        std::vector<std::shared_ptr<ViewController>> removed;
        bool done = false;
    };

    void transition(const std::shared_ptr<ViewController>& from, const std::shared_ptr<ViewController>& to,
                    std::vector<std::shared_ptr<ViewController>> removed, bool animated, bool forward);
    void complete(const std::shared_ptr<Transition>& t);
    bool onScreen() const;

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<Transition> transition_;
    bool barHidden_ = true;
};

}  // namespace platform::ui
