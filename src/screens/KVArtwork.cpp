#include "screens/KVArtwork.h"

namespace KVArtwork {

Color pattern(const std::string& imageName, const Color& fallback) {
    auto image = platform::graphics::Image::named(imageName);
    return image ? Color::pattern(std::move(image)) : fallback;
}

void styleTextButton(platform::ui::Button& button) {
    const platform::graphics::EdgeInsets caps{10, 10, 10, 10};
    auto stretchable = [&](const char* name) -> platform::graphics::ImagePtr {
        auto image = platform::graphics::Image::named(name);
        return image ? platform::graphics::makeImage(image->withCapInsets(caps)) : nullptr;
    };
    auto normal = stretchable("button_bg.png");
    if (normal) {
        button.setBackgroundImage(normal);
        button.setBackgroundImage(stretchable("button_bg_pressed.png"), platform::ui::kControlStateHighlighted);
    } else {
        button.setBackgroundColor(raised());
    }
    button.setTitleColor(text());
    button.setTitleColor(muted(), platform::ui::kControlStateHighlighted);
}

}  // namespace KVArtwork
