#pragma once

#include "platform/ui/View.h"

// The mask laid over the screens while the connected display is locked. It takes the keyboard focus, so
// that typing does not reach the screen under it.
class KVCustomLockedMaskView : public platform::ui::View {
public:
    using View::View;
    bool canBecomeFirstResponder() const override { return true; }
};
