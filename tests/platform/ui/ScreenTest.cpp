/*
 * Tests how screens made by a storyboard move through a navigation stack and modal presentations,
 * and what the window, application and views do around them. Each Screen appends "name event"
 * lines to the shared journal. The Screens fixture clears the journal, registers three screens and
 * two segues, and installs a NavigationController rooted at the initial screen as the window's
 * root. take() hands back the lines written since the last call, so each expectation sees only its
 * own step. Animated transitions finish only once time is advanced with
 * input->wait(kTransitionDuration), which is why will* lines and did* lines are checked
 * separately.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "UITestSupport.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Storyboard.h"
#include "support/HeldOnAThread.h"

using namespace platform::ui;
using platform::graphics::Point;
using platform::graphics::Rect;

namespace {

// Shared by every Screen of every test, so it must be emptied in SetUp or lines from an earlier
// test would leak into the next.
std::vector<std::string> journal;

// A screen that writes its life cycle into the journal.
class Screen : public ViewController {
public:
    explicit Screen(std::string name) : name_(std::move(name)) {}
    void viewDidLoad() override { note("load"); }
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }
    // The static_cast relies on every segue destination being a Screen, which holds because the
    // board registers only Screen factories. The pointer form of any_cast returns null unless the
    // sender holds a std::string, so a segue without a sender adds just the prepare line.
    void prepareForSegue(const Segue& segue, const std::any& sender) override {
        note("prepare " + segue.identifier + " -> " + static_cast<Screen&>(*segue.destination).name_);
        if (auto s = std::any_cast<std::string>(&sender)) note("sender " + *s);
    }
    const std::string& name() const { return name_; }

private:
    // The screen's name prefixes each line so that lines from two screens interleaved in one
    // transition stay distinguishable.
    void note(const std::string& what) { journal.push_back(name_ + " " + what); }
    std::string name_;
};

class Screens : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        journal.clear();
        board.registerScreen("List", [] { return std::make_unique<Screen>("list"); });
        board.registerScreen("Detail", [] { return std::make_unique<Screen>("detail"); });
        board.registerScreen("Login", [] { return std::make_unique<Screen>("login"); });
        board.registerSegue("showDetail", "Detail", SegueKind::Push);
        board.registerSegue("presentLogin", "Login", SegueKind::Modal);
        // Must come before instantiateInitial, which builds the screen named here.
        board.setInitialScreen("List");
        root = board.instantiateInitial();
        nav = std::make_shared<NavigationController>(root);
        // Installing the root runs the list screen's load and appearance at once, so the journal
        // is not empty when a test starts.
        window->setRootViewController(nav);
    }
    // std::exchange returns the journal's contents and leaves it empty in one step.
    std::vector<std::string> take() { return std::exchange(journal, {}); }

    Storyboard board{"Test"};
    std::shared_ptr<ViewController> root;
    std::shared_ptr<NavigationController> nav;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(Screens, PushAndPopThroughTheStoryboardInLifeCycleOrder) {
    // These lines come from SetUp's setRootViewController; later tests that do not check them call
    // take() first.
    EXPECT_EQ(take(), (Lines{"list load", "list willAppear", "list didAppear"}));
    ASSERT_TRUE(root->performSegue("showDetail", std::string("row 3")));
    // The source prepares before the destination loads, and both will* calls run at once; the did*
    // calls wait for the animation.
    EXPECT_EQ(take(), (Lines{"list prepare showDetail -> detail", "list sender row 3", "detail load",
                             "list willDisappear", "detail willAppear"}));
    EXPECT_TRUE(nav->isTransitioning());
    input->wait(kTransitionDuration);
    EXPECT_EQ(take(), (Lines{"list didDisappear", "detail didAppear"}));
    auto detail = nav->topViewController();
    EXPECT_EQ(static_cast<Screen&>(*detail).name(), "detail");
    EXPECT_EQ(detail->navigationController(), nav.get());
    EXPECT_EQ(detail->view()->window(), window.get());
    // Once covered by the pushed screen, the root's view is taken out of the window.
    EXPECT_EQ(root->view()->window(), nullptr);

    auto popped = nav->popViewController(true);
    EXPECT_EQ(popped, detail);
    EXPECT_EQ(take(), (Lines{"detail willDisappear", "list willAppear"}));
    input->wait(kTransitionDuration);
    EXPECT_EQ(take(), (Lines{"detail didDisappear", "list didAppear"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // With only the root left, popping returns null and leaves the stack alone.
    EXPECT_EQ(nav->popViewController(true), nullptr);  // not past the root
    EXPECT_FALSE(root->performSegue("noSuchSegue"));
}

TEST_F(Screens, StackOperationsWithoutAnimation) {
    auto a = board.instantiate("Detail");
    auto b = std::make_shared<Screen>("b");
    auto c = std::make_shared<Screen>("c");
    nav->pushViewController(a, false);
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    take();
    EXPECT_EQ(nav->topViewController(), c);
    auto popped = nav->popToViewController(a.get(), false);
    // The popped screens come back bottom to top, b before c.
    EXPECT_EQ(popped, (std::vector<std::shared_ptr<ViewController>>{b, c}));
    // Only the visible top screen c and the newly visible detail get callbacks; b was never on
    // screen, so it gets none.
    EXPECT_EQ(take(), (Lines{"c willDisappear", "detail willAppear", "c didDisappear", "detail didAppear"}));
    // Reordering under the top screen tells nobody.
    nav->setViewControllers({root, b, a}, false);
    EXPECT_TRUE(take().empty());
    nav->pushViewController(c, false);
    // The stack is root, b, a, c, so three screens are popped.
    EXPECT_EQ(nav->popToRootViewController(false).size(), 3u);
    EXPECT_EQ(nav->topViewController(), root);
    EXPECT_EQ(board.instantiate("Unknown"), nullptr);
}

TEST_F(Screens, ModalPresentAndDismissWithCompletions) {
    take();
    auto login = board.instantiate("Login");
    bool presented = false, dismissed = false;
    root->presentViewController(login, true, [&] { presented = true; });
    EXPECT_EQ(take(), (Lines{"login load", "list willDisappear", "login willAppear"}));
    EXPECT_FALSE(presented);
    input->wait(kTransitionDuration);
    EXPECT_TRUE(presented);
    EXPECT_EQ(take(), (Lines{"list didDisappear", "login didAppear"}));
    // Although root asked, the navigation controller, as the outermost screen, presents and owns
    // the modal.
    EXPECT_EQ(nav->presentedViewController(), login);  // presented from the outermost screen
    EXPECT_EQ(login->presentingViewController(), nav.get());
    EXPECT_EQ(login->view()->superview().get(), window.get());

    // A second presentation while one is up is refused.
    bool second = false;
    root->presentViewController(std::make_shared<Screen>("other"), false, [&] { second = true; });
    // A refused presentation never calls its completion.
    EXPECT_FALSE(second);

    login->dismissViewController(true, [&] { dismissed = true; });
    EXPECT_EQ(take(), (Lines{"login willDisappear", "list willAppear"}));
    input->wait(kTransitionDuration);
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(take(), (Lines{"login didDisappear", "list didAppear"}));
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(login->view()->superview(), nullptr);

    // A modal segue presents, animated.
    root->performSegue("presentLogin");
    input->wait(kTransitionDuration);
    ASSERT_TRUE(nav->presentedViewController());
    EXPECT_EQ(static_cast<Screen&>(*nav->presentedViewController()).name(), "login");
}

// A modal screen slides in and out for 0.3 s and takes no touches meanwhile, and neither do the screens
// under it: none until it has arrived or gone, also when a dismissal cuts the presentation short.
TEST_F(Screens, TheScreensUnderASlidingModalScreenTakeNoTouches) {
    auto button = std::make_shared<Button>(Rect{400, 600, 200, 100});
    int taps = 0;
    button->addTarget(kControlEventTouchUpInside, [&](Control&, const TouchEvent*) { ++taps; });
    root->view()->addSubview(button);
    const Point under{500, 650};
    // True when the modal's view has left the window and only the navigation view remains over it.
    auto onlyTheStack = [&] { return window->subviews().size() == 1 && window->subviews()[0] == nav->view(); };

    struct Case {
        const char* name;
        bool dismissWhileItArrives;
    };
    for (const Case& c : {Case{"arrives, then goes", false}, Case{"goes while it arrives", true}}) {
        SCOPED_TRACE(c.name);
        auto login = board.instantiate("Login");
        root->presentViewController(login, true);
        // 0.1 s into the 0.3 s slide, so the modal is still arriving.
        input->wait(0.1);
        input->tap(under);
        if (c.dismissWhileItArrives) {
            // Dismissing mid-arrival starts the slide out at once, and the screens underneath
            // still take no touches.
            login->dismissViewController(true);
            input->tap(under);
        } else {
            input->wait(kTransitionDuration);
            ASSERT_EQ(nav->presentedViewController(), login);
            login->dismissViewController(true);
            input->wait(0.1);
            input->tap(under);
        }
        // No tap made during either slide reached the button beneath.
        EXPECT_EQ(taps, 0);
        input->wait(kTransitionDuration);
        ASSERT_EQ(nav->presentedViewController(), nullptr);
        EXPECT_TRUE(onlyTheStack());
        // With the modal fully gone, the same point now reaches the button.
        input->tap(under);
        EXPECT_EQ(taps, 1);
        taps = 0;
    }
}

TEST_F(Screens, NibsBindOutletsAndAwake) {
    struct Owner {
        std::shared_ptr<Label> hint;
    } owner;
    struct Awaking : View {
        bool awoke = false;
        void awakeFromNib() override { awoke = true; }
    };
    // The loader receives the owner wrapped in std::any; a null result from any_cast means no
    // Owner* was passed, so load("Missing") and ownerless loads bind nothing.
    Nib::registerNib("Mask", [](const std::any& o) {
        auto root = std::make_shared<Awaking>();
        auto label = std::make_shared<Label>(Rect{0, 0, 100, 20});
        root->addSubview(label);
        if (auto* owner = std::any_cast<Owner*>(&o)) (*owner)->hint = label;
        return std::vector<ViewPtr>{root, std::make_shared<View>()};
    });
    // Passing &owner wraps an Owner*, which the loader's any_cast recognises.
    auto views = Nib::load("Mask", &owner);
    ASSERT_EQ(views.size(), 2u);
    // Loading calls awakeFromNib on the returned root after the loader has built it.
    EXPECT_TRUE(static_cast<Awaking&>(*views[0]).awoke);
    ASSERT_TRUE(owner.hint);
    EXPECT_EQ(owner.hint->superview(), views[0]);
    // An unregistered name yields no views rather than failing.
    EXPECT_TRUE(Nib::load("Missing").empty());
}

TEST_F(Screens, ApplicationReportsOrientationDeviceAndVersion) {
    auto& app = Application::shared();
    EXPECT_EQ(app.systemVersion(), "9.0");
    EXPECT_TRUE(app.isTablet());
    EXPECT_EQ(app.screenBounds(), (Rect{0, 0, 1024, 768}));
    EXPECT_EQ(app.keyWindow(), window);
    int posts = 0;
    auto token = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        kStatusBarOrientationDidChangeNotification, [&](const auto&) { ++posts; });
    app.setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    app.setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    // Setting the orientation it already has posts nothing, so two identical calls give one post.
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(window->bounds().size, (platform::graphics::Size{1024, 768}));
    app.setStatusBarOrientation(InterfaceOrientation::Portrait);
    // Portrait swaps the window's width and height; landscape keeps 1024 × 768.
    EXPECT_EQ(window->bounds().size, (platform::graphics::Size{768, 1024}));
    EXPECT_EQ(nav->view()->bounds().size, (platform::graphics::Size{768, 1024}));  // follows the window
}

TEST_F(UITest, ConversionsLayoutAndWindowLinks) {
    auto outer = std::make_shared<View>(Rect{100, 100, 200, 200});
    auto inner = std::make_shared<View>(Rect{50, 50, 20, 10});
    auto scroller = std::make_shared<View>(Rect{400, 0, 100, 100});
    // A bounds origin of y 300 shifts the subviews up by 300, so content at y 310 shows at y 10.
    scroller->setBounds({0, 300, 100, 100});  // scrolled down by 300
    auto content = std::make_shared<View>(Rect{10, 310, 10, 10});
    outer->addSubview(inner);
    scroller->addSubview(content);
    window->addSubview(outer);
    window->addSubview(scroller);
    // A null target means window coordinates: 100 + 50 = 150 on each axis.
    EXPECT_EQ(inner->convertPointTo({0, 0}, nullptr), (Point{150, 150}));
    // content's origin is at (400 + 10, 310 − 300) = (410, 10) in the window, and (150 − 410, 150
    // − 10) = (−260, 140).
    EXPECT_EQ(inner->convertPointTo({0, 0}, content.get()), (Point{-260, 140}));
    // content's origin (410, 10) minus outer's origin (100, 100) gives (310, −90).
    EXPECT_EQ(content->convertRectTo({0, 0, 10, 10}, outer.get()), (Rect{310, -90, 10, 10}));
    // A quarter turn about the centre.
    inner->setTransform(platform::graphics::AffineTransform::rotation(std::numbers::pi / 2));
    // The centre stays at (60, 55) while 20 × 10 becomes 10 × 20, so the origin moves to (55, 45).
    EXPECT_EQ(inner->frame(), (Rect{55, 45, 10, 20}));
    // The local point (0, 0) is (−10, −5) from the centre; a quarter turn maps that to (5, −10),
    // and (60 + 5, 55 − 10) = (65, 45).
    const Point p = inner->convertPointTo({0, 0}, outer.get());
    EXPECT_NEAR(p.x, 65, 1e-9);
    EXPECT_NEAR(p.y, 45, 1e-9);
    EXPECT_EQ(inner->convertPointFrom(p, outer.get()), (Point{0, 0}));

    // Layout runs at the next pass, with the screen's callbacks around its root view's.
    struct Laid : View {
        int count = 0;
        void layoutSubviews() override { ++count; }
    };
    auto laid = std::make_shared<Laid>();
    outer->addSubview(laid);
    window->layoutPass();
    EXPECT_EQ(laid->count, 1);
    // Nothing changed since the last pass, so layoutSubviews is not called again.
    window->layoutPass();
    EXPECT_EQ(laid->count, 1);
    laid->setFrame({0, 0, 30, 30});
    // setFrame only marks layout as needed; draining the main run loop runs the pending pass.
    platform::foundation::RunLoop::main().drain();
    EXPECT_EQ(laid->count, 2);

    // Leaving the window is seen by the whole subtree.
    EXPECT_EQ(inner->window(), window.get());
    outer->removeFromSuperview();
    EXPECT_EQ(inner->window(), nullptr);
    window->addSubview(outer);
    input.reset();
    // input is released first so that resetting window drops its last owner and destroys it;
    // afterwards inner must report no window.
    window.reset();  // the last owner
    EXPECT_EQ(inner->window(), nullptr);
}

namespace {

// A screen that says on which thread it was destroyed, and owns a view as every screen does.
class ThreadNotingScreen : public ViewController {
public:
    explicit ThreadNotingScreen(std::atomic<std::thread::id>* destroyedOn) : destroyedOn_(destroyedOn) {}
    // The id is atomic because the test reads it on main while, in principle, the destructor could
    // run on another thread.
    ~ThreadNotingScreen() override { destroyedOn_->store(std::this_thread::get_id()); }

private:
    std::atomic<std::thread::id>* destroyedOn_;
};

}  // namespace

// An engine's queue that locked a screen's weak delegate may hold the last reference when the user has
// left, and views must not die off the main thread. Screens the storyboard makes, and objects made with
// makeReleasedOnMain, die on the main thread whoever lets them go.
TEST_F(Screens, AScreenLetGoOnAWorkerThreadIsDestroyedOnMain) {
    // A default-constructed id means the screen has not been destroyed yet.
    std::atomic<std::thread::id> destroyedOn{};
    board.registerScreen("Noting", [&] { return std::make_unique<ThreadNotingScreen>(&destroyedOn); });
    auto screen = board.instantiate("Noting");
    ASSERT_TRUE(screen);
    // Screens built by the storyboard come back wrapped so that their final release is sent to the
    // main thread.
    EXPECT_TRUE(platform::foundation::isReleasedOnMain(screen));
    nav->pushViewController(screen, false);
    window->layoutPass();
    std::weak_ptr<ViewController> delegate = screen;
    // From here the navigation stack holds the only strong reference; delegate stays weak.
    screen.reset();

    // The engine's queue holds the screen while the user leaves it, then lets go.
    kvtest::HeldOnAThread engine(delegate);
    // Popping drops the stack's reference, leaving the engine's hold as the last one.
    nav->popViewController(false);
    engine.letGo();
    // The engine let go of the last reference, and the screen is not destroyed there: handed to main.
    EXPECT_TRUE(delegate.expired());
    // The reference is gone but the destructor has not run: destruction is queued for main.
    EXPECT_EQ(std::thread::id{}, destroyedOn.load());
    // Pumps the main run loop until the destructor records its thread, failing after 10 seconds.
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil(
        [&] { return destroyedOn.load() != std::thread::id{}; }, platform::foundation::Seconds(10)));
    EXPECT_EQ(std::this_thread::get_id(), destroyedOn.load());

    // Let go on the main thread, it goes at once.
    destroyedOn = std::thread::id{};
    auto again = platform::foundation::makeReleasedOnMain<ThreadNotingScreen>(&destroyedOn);
    // Releasing on the main thread runs the destructor synchronously, with no queued step.
    again.reset();
    EXPECT_EQ(std::this_thread::get_id(), destroyedOn.load());
}
