#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The title bar of the screens shown over the display list (login, address, QR scan): a bar across the
// top, its title in the middle and a text button (cancel, back) on its left.
struct KVTitleBar {
    std::shared_ptr<platform::ui::View> bar;
    std::shared_ptr<platform::ui::Label> title;
    std::shared_ptr<platform::ui::Button> leftButton;

    // A bar `height` points high (the status bar's 20 included) across `width`; the button runs `action`.
    static KVTitleBar make(double width, double height, std::function<void()> action);

    // The parts alone, for screens that lay out their own bar: the text button of a bar's left side
    // (its title shrinks to fit), and a bar's title (one line, centred, bold at `fontSize`).
    static std::shared_ptr<platform::ui::Button> makeTextButton();
    static std::shared_ptr<platform::ui::Label> makeTitle(double fontSize);
};
