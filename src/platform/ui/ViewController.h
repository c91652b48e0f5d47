#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/View.h"

namespace platform::ui {

class NavigationController;
class Storyboard;
struct Segue;

// How long pushes, pops and modal presentations take when animated.
inline constexpr double kTransitionDuration = 0.3;

// A screen: owns its root view (loaded on first use), hears its life cycle — load, will/did appear,
// will/did disappear, layout — and presents or dismisses other screens modally. Made with
// std::make_shared (it hands out weak references to itself). Main thread only.
class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The root view; the first call runs loadView() then viewDidLoad().
    const ViewPtr& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Sets the root view (before or instead of loadView()).
    void setView(ViewPtr view);

    // Life cycle; the defaults do nothing (loadView makes a plain view of the screen's size).
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}

    virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual bool shouldAutorotate() const { return true; }
    virtual unsigned supportedInterfaceOrientations() const { return kOrientationMaskLandscape; }
    // Applies the visible screen's status-bar style and hidden flag to the application.
    void setNeedsStatusBarAppearanceUpdate();

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    // Containment.
    ViewController* parentViewController() const { return parent_; }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeFromParentViewController();
    // The nearest navigation controller above this screen (or this screen's presenter's).
    NavigationController* navigationController() const;

    // Modal screens: presented over the whole window from the outermost screen of this one; the
    // covered screen disappears and reappears around it. Completions run once the transition ended.
    // Presenting while something is already presented does nothing (and calls no completion).
    void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this screen presents, or this screen when it is presented.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    ViewController* presentingViewController() const { return presenting_; }

    // Storyboard segues: performSegue asks the storyboard that made this screen (else the main one)
    // for the destination, calls prepareForSegue, then pushes or presents it.
    Storyboard* storyboard() const { return storyboard_; }
    void setStoryboard(Storyboard* storyboard) { storyboard_ = storyboard; }
    bool performSegue(const std::string& identifier, std::any sender = {});
    virtual bool shouldPerformSegue(const std::string& identifier, const std::any& sender) {
        (void)identifier, (void)sender;
        return true;
    }
    virtual void prepareForSegue(const Segue& segue, const std::any& sender) { (void)segue, (void)sender; }

    Responder* nextResponder() const override;

    // Appearance bookkeeping, driven by windows, navigation and presentation.
    bool isAppeared() const { return appearance_ == Appearance::Appeared; }
    bool isAppearing() const { return appearance_ == Appearance::Appearing; }
    bool isDisappearing() const { return appearance_ == Appearance::Disappearing; }
    void beginAppearance(bool appearing, bool animated);
    void endAppearance();

protected:
    // The children whose appearance follows this screen's (all of them unless a container says).
    virtual std::vector<ViewController*> appearanceChildren() const;

private:
    friend class NavigationController;
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    ViewController* root();

    ViewPtr view_;
    bool loading_ = false;
    std::string title_;
    ViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    ViewController* presenting_ = nullptr;
    Storyboard* storyboard_ = nullptr;
    Appearance appearance_ = Appearance::Disappeared;
    bool lastAnimated_ = false;
    bool transitioning_ = false;
};

using ViewControllerPtr = std::shared_ptr<ViewController>;

}  // namespace platform::ui
