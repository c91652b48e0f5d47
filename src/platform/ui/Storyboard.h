#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ui/ViewController.h"

namespace platform::ui {

enum class SegueKind { Push, Modal };

struct Segue {
    std::string identifier;
    ViewController* source = nullptr;
    std::shared_ptr<ViewController> destination;
};

// The screens of the app by identifier: each identifier has a factory that builds the screen (and binds
// its outlets); segues name a destination identifier and whether it is pushed on the source's
// navigation stack or presented modally (animated either way). The storyboard owns what a factory
// builds through a pointer that releases it on the main thread: engines lock screens' weak delegates on
// their own queues, and the last reference may drop there.
class Storyboard {
public:
    using Factory = std::function<std::unique_ptr<ViewController>()>;

    static Storyboard& main();
    explicit Storyboard(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void registerScreen(const std::string& identifier, Factory factory);
    bool hasScreen(const std::string& identifier) const { return screens_.count(identifier) != 0; }
    void setInitialScreen(const std::string& identifier) { initial_ = identifier; }
    // A new screen (released on the main thread), or null (logged) for an unknown identifier.
    std::shared_ptr<ViewController> instantiate(const std::string& identifier);
    std::shared_ptr<ViewController> instantiateInitial() { return instantiate(initial_); }

    void registerSegue(const std::string& identifier, const std::string& destination, SegueKind kind);
    // Builds the destination, lets the source prepare, then pushes or presents. False when the segue or
    // its destination is unknown, the source declined, or a push has no navigation stack.
    bool performSegue(ViewController& source, const std::string& identifier, std::any sender);

    void clear();

private:
    struct SegueEntry {
        std::string destination;
        SegueKind kind;
    };
    std::string name_;
    std::string initial_;
    std::map<std::string, Factory> screens_;
    std::map<std::string, SegueEntry> segues_;
};

}  // namespace platform::ui
