#pragma once

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

// Layouts by name: a factory builds the layout's top-level views and binds the owner's outlets and
// actions (the owner is handed over as a std::any holding whatever pointer the caller passed, e.g. the
// screen that loads it). load() then calls awakeFromNib() on every view of the loaded trees.
class Nib {
public:
    using Factory = std::function<std::vector<ViewPtr>(const std::any& owner)>;

    static void registerNib(const std::string& name, Factory factory);
    static bool exists(const std::string& name);
    // The top-level views, or none (logged) for an unknown name.
    static std::vector<ViewPtr> load(const std::string& name, const std::any& owner = {});
    static void clear();
};

}  // namespace platform::ui
