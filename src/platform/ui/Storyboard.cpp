/*
 * Maps identifiers to screen factories and to segues, and runs segues. performSegue looks up the
 * segue, lets the source decline, finds a navigation stack for pushes, builds the destination
 * through instantiate, lets the source prepare, and then pushes or presents it. Each built screen
 * is held through a MainThreadDeleter and gets a pointer back to its storyboard.
 */
#include "platform/ui/Storyboard.h"

#include "platform/foundation/KVLog.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/NavigationController.h"

namespace platform::ui {

Storyboard& Storyboard::main() {
    // A function-local static named "Main", built on first use and shared by every caller.
    static Storyboard board("Main");
    return board;
}

void Storyboard::registerScreen(const std::string& identifier, Factory factory) {
    // Registering an identifier again replaces its factory.
    screens_[identifier] = std::move(factory);
}

std::shared_ptr<ViewController> Storyboard::instantiate(const std::string& identifier) {
    auto it = screens_.find(identifier);
    // An empty factory counts as unknown, so hasScreen can be true while this returns null.
    if (it == screens_.end() || !it->second) {
        KVLog("storyboard %s: no screen with identifier %s", name_.c_str(), identifier.c_str());
        return nullptr;
    }
    std::unique_ptr<ViewController> made = it->second();
    // A factory that returns null gives null without a log.
    if (!made) return nullptr;
    std::shared_ptr<ViewController> screen(made.release(), foundation::MainThreadDeleter{});
    screen->setStoryboard(this);
    return screen;
}

void Storyboard::registerSegue(const std::string& identifier, const std::string& destination, SegueKind kind) {
    segues_[identifier] = {destination, kind};
}

bool Storyboard::performSegue(ViewController& source, const std::string& identifier, std::any sender) {
    auto it = segues_.find(identifier);
    if (it == segues_.end()) {
        KVLog("storyboard %s: no segue with identifier %s", name_.c_str(), identifier.c_str());
        return false;
    }
    // Asked before anything is built, so a declined segue creates nothing.
    if (!source.shouldPerformSegue(identifier, sender)) return false;
    NavigationController* nav = source.navigationController();
    // A navigation controller used as the source serves as its own stack.
    if (!nav) nav = dynamic_cast<NavigationController*>(&source);
    if (it->second.kind == SegueKind::Push && !nav) {
        KVLog("storyboard %s: segue %s pushes but the source has no navigation stack", name_.c_str(), identifier.c_str());
        return false;
    }
    auto destination = instantiate(it->second.destination);
    if (!destination) return false;
    Segue segue{identifier, &source, destination};
    // Runs after the destination is built and before it is pushed or presented.
    source.prepareForSegue(segue, sender);
    if (it->second.kind == SegueKind::Push) {
        nav->pushViewController(destination, true);
    } else {
        source.presentViewController(destination, true);
    }
    return true;
}

void Storyboard::clear() {
    // Forgets the initial identifier as well as every screen and segue.
    initial_.clear();
    screens_.clear();
    segues_.clear();
}

}  // namespace platform::ui
