/*
 * Forwards every beginning touch to the delegate while it still lives.
 */
#include "menu/KVDimBackgroundView.h"

void KVDimBackgroundView::touchesBegan(const platform::ui::TouchSet&, const platform::ui::TouchEvent&) {
    if (auto d = delegate()) d->touchesBegan();
}
