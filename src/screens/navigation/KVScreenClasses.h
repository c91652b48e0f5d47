#pragma once

#include <functional>
#include <string>

#include "platform/ui/ViewController.h"

// The screens' classes by name, as the router looks for them in the stack: a class registers a test
// that answers whether a screen is of that class or derived from it. Screens whose classes are not
// registered are of no named class (the router then only makes them new). Main thread only.
namespace KVScreenClasses {

using Test = std::function<bool(const platform::ui::ViewController& screen)>;

void registerClass(const std::string& name, Test test);

template <class T>
void registerClass(const std::string& name) {
    registerClass(name, [](const platform::ui::ViewController& screen) {
        return dynamic_cast<const T*>(&screen) != nullptr;
    });
}

bool isRegistered(const std::string& name);
// False for a null screen and for a class that is not registered.
bool isKindOfClass(const platform::ui::ViewController* screen, const std::string& name);
// The screen's own class name (its C++ type, without namespaces), for log lines.
std::string className(const platform::ui::ViewController* screen);

}  // namespace KVScreenClasses
