/*
 * Keeps a registry of layout factories by name in a function-local static map. load looks up the
 * factory, runs it with the owner, and then calls awakeFromNib through each returned view tree,
 * children before their parent. clear empties the registry.
 */
#include "platform/ui/Nib.h"

#include <map>

#include "platform/foundation/KVLog.h"

namespace platform::ui {

namespace {
std::map<std::string, Nib::Factory>& registry() {
    static std::map<std::string, Nib::Factory> nibs;  // main thread only
    return nibs;
}

void awake(const ViewPtr& view) {
    // Iterates a copy of the subviews list; each subview wakes before its parent.
    for (const auto& sub : std::vector<ViewPtr>(view->subviews())) awake(sub);
    view->awakeFromNib();
}
}  // namespace

// Registering a name again replaces the earlier factory.
void Nib::registerNib(const std::string& name, Factory factory) { registry()[name] = std::move(factory); }

bool Nib::exists(const std::string& name) { return registry().count(name) != 0; }

std::vector<ViewPtr> Nib::load(const std::string& name, const std::any& owner) {
    auto it = registry().find(name);
    // An empty factory is treated the same as an unknown name.
    if (it == registry().end() || !it->second) {
        KVLog("nib %s not found", name.c_str());
        return {};
    }
    std::vector<ViewPtr> views = it->second(owner);
    for (const auto& v : views)
        if (v) awake(v);
    return views;
}

void Nib::clear() { registry().clear(); }

}  // namespace platform::ui
