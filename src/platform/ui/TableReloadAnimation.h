#pragma once

#include "platform/ui/TableView.h"

namespace platform::ui {

// The animated reload: the table reloads, then its visible rows slide in from the right one after
// another, each `stagger` seconds after the one above, each over `duration`.
void reloadDataWithSlideAnimation(TableView& table, double stagger = 0.05, double duration = 0.3);

}  // namespace platform::ui
