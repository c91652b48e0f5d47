/*
 * Keeps a registry of name-to-test entries in a function-local static map, created on first use.
 * registerClass overwrites any test already stored under the same name, and isKindOfClass looks
 * the name up and runs its test. className works from the C++ runtime type instead, so it names a
 * screen's class whether or not that class is registered.
 */
#include "screens/navigation/KVScreenClasses.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <typeinfo>

namespace KVScreenClasses {

namespace {
std::map<std::string, Test>& registry() {
    static std::map<std::string, Test> classes;
    return classes;
}
}  // namespace

void registerClass(const std::string& name, Test test) { registry()[name] = std::move(test); }

bool isRegistered(const std::string& name) { return registry().count(name) != 0; }

bool isKindOfClass(const platform::ui::ViewController* screen, const std::string& name) {
    if (!screen) return false;
    auto it = registry().find(name);
    // A registered but empty test counts as no match.
    return it != registry().end() && it->second && it->second(*screen);
}

std::string className(const platform::ui::ViewController* screen) {
    if (!screen) return "(null)";
    const char* mangled = typeid(*screen).name();
    int status = 0;
    // The runtime allocates the demangled buffer with malloc, hence std::free as the deleter. If
    // demangling fails, the mangled name is used as it is.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // "(anonymous namespace)::Foo" and "ns::Foo" read as "Foo".
    if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
    return name;
}

}  // namespace KVScreenClasses
