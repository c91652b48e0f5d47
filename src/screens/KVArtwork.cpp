/*
 * Builds the screens' look from named artwork: pattern colours, SVG renders sized for enlargement,
 * and the text-button style, each falling back to a flat colour or the plain image when a picture
 * is missing.
 */
#include "screens/KVArtwork.h"

#include "platform/graphics/SvgImage.h"

namespace KVArtwork {

Color pattern(const std::string& imageName, const Color& fallback) {
    auto image = platform::graphics::Image::named(imageName);
    return image ? Color::pattern(std::move(image)) : fallback;
}

platform::graphics::ImagePtr enlarged(const std::string& imageName, double factor) {
    using platform::graphics::Image;
    // rfind gives npos when the name has no ".png", and substr then keeps the whole name;
    // "icon.png" gives the stem "icon".
    const std::string stem = imageName.substr(0, imageName.rfind(".png"));
    const std::string source = Image::resourcesDirectory() + "/artwork/" + stem + ".svg";
    // Drawn at the screen's scale times `factor`: at scale 2 and factor 3 the SVG is rendered at
    // 6; when the render gives nothing, the named image is used.
    if (auto image = platform::graphics::renderSVGFile(source, Image::preferredScale() * factor))
        return platform::graphics::makeImage(std::move(*image));
    return Image::named(imageName);
}

void styleTextButton(platform::ui::Button& button) {
    const platform::graphics::EdgeInsets caps{10, 10, 10, 10};
    auto stretchable = [&](const char* name) -> platform::graphics::ImagePtr {
        auto image = platform::graphics::Image::named(name);
        return image ? platform::graphics::makeImage(image->withCapInsets(caps)) : nullptr;
    };
    auto normal = stretchable("button_bg.png");
    // Images are used only when the normal background exists, and the pressed one may still be
    // null; without it the button gets the flat raised colour.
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
