/*
 * Builds the control menu's views in code and registers the two builders under their layout names.
 * The menu builder makes the dot, the full-height panel holding the list, and the colour panel of
 * four buttons. When the owner is a KVControlMenu pointer, it hands that menu its list and dot
 * image and routes each button to the menu's matching action through a weak reference. The row
 * builder makes a cell with an icon and a shrinking white title. Every size comes from metrics(),
 * chosen by device kind.
 */
#include "menu/KVControlMenuLayouts.h"

#include <any>

#include "menu/KVControlMenu.h"
#include "menu/KVControlMenuCell.h"
#include "platform/ui/Application.h"
#include "platform/ui/Nib.h"

using platform::graphics::Color;
using platform::graphics::Image;
using platform::graphics::Rect;
using platform::ui::Button;
using platform::ui::ViewPtr;

namespace KVControlMenuLayouts {

// In the field order of Metrics, a tablet gets dot 56, panel 240, row 80, icon 40, font 20, and
// colour buttons 56 with 8 between them; a phone gets 48, 200, 62, 36, 17, 40 and 6.
Metrics metrics() {
    if (platform::ui::Application::shared().isTablet())
        return {56, 240, KVControlMenu::kRowHeightTablet, 40, 20, 56, 8};
    return {48, 200, KVControlMenu::kRowHeightPhone, 36, 17, 40, 6};
}

namespace {

// The dot, the panel with its list, and the colour panel with its four buttons.
std::vector<ViewPtr> makeMenuView(const std::any& owner) {
    // An owner that is not a KVControlMenu pointer leaves menu null: the views are still built,
    // but no outlets are set and the buttons get no action.
    KVControlMenu* menu = nullptr;
    if (auto p = std::any_cast<KVControlMenu*>(&owner)) menu = *p;
    const Metrics m = metrics();
    const double screenHeight = platform::ui::Application::shared().screenBounds().height();

    auto dot = std::make_shared<platform::ui::View>(Rect{0, 0, m.dotSide, m.dotSide});
    auto dotImage = std::make_shared<platform::ui::ImageView>(dot->bounds());
    dotImage->setImage(Image::named(kDotImage));
    dotImage->setContentMode(platform::ui::ContentMode::AspectFit);
    dotImage->setAutoresizingMask(platform::ui::kFlexibleWidth | platform::ui::kFlexibleHeight);
    dot->addSubview(dotImage);

    // The panel is as tall as the screen's bounds at the moment the layout is loaded.
    auto panel = std::make_shared<platform::ui::View>(Rect{0, 0, m.panelWidth, screenHeight});
    panel->setClipsToBounds(true);
    auto list = std::make_shared<platform::ui::TableView>(panel->bounds());
    list->setAutoresizingMask(platform::ui::kFlexibleWidth | platform::ui::kFlexibleHeight);
    list->setRowHeight(m.rowHeight);
    panel->addSubview(list);

    // Four buttons in a row, as high as a row of the list.
    const double side = m.colourButtonSide;
    const double gap = m.colourButtonSpacing;
    // On a tablet, this gives 4*56+5*8 = 264 wide and 56+2*8 = 72 high, with a gap around and
    // between the buttons.
    auto colours = std::make_shared<platform::ui::View>(Rect{0, 0, 4 * side + 5 * gap, side + 2 * gap});
    colours->setBackgroundColor(Color::pattern(Image::named(kPanelBackgroundImage)));
    using Handler = void (KVControlMenu::*)(Button&);
    const std::pair<const char*, Handler> buttons[] = {
        {kRedButtonImage, &KVControlMenu::redButtonDidClicked},
        {kGreenButtonImage, &KVControlMenu::greenButtonDidClicked},
        {kBlueButtonImage, &KVControlMenu::blueButtonDidClicked},
        {kEraserButtonImage, &KVControlMenu::eraserButtonDidClicked},
    };
    double x = gap;
    for (const auto& [image, handler] : buttons) {
        auto button = std::make_shared<Button>(Rect{x, gap, side, side});
        button->setImage(Image::named(image));
        if (menu) {
            // The window may hold the colour panel after the menu is gone: a tap then calls nothing.
            Handler h = handler;
            // weak_from_this is empty unless the menu is owned by a shared_ptr; in that case, taps
            // call nothing.
            std::weak_ptr<KVControlMenu> weak = menu->weak_from_this();
            button->addTarget(platform::ui::kControlEventTouchUpInside,
                              [weak, h](platform::ui::Control& sender, const platform::ui::TouchEvent*) {
                                  if (auto owner = weak.lock()) (owner.get()->*h)(static_cast<Button&>(sender));
                              });
        }
        colours->addSubview(button);
        x += side + gap;
    }

    if (menu) {
        menu->setMenuListView(list);
        menu->setDotImageView(dotImage);
    }
    return {dot, panel, colours};
}

// A row: the icon on the left, the title beside it.
std::vector<ViewPtr> makeCell(const std::any&) {
    const Metrics m = metrics();
    auto cell = std::make_shared<KVControlMenuCell>(kCellIdentifier);
    cell->setFrame({0, 0, m.panelWidth, m.rowHeight});
    cell->setBackgroundColor(Color::clear());
    const auto& content = cell->contentView();
    content->setFrame(cell->bounds());
    cell->addSubview(content);

    const double margin = 20;
    auto icon = std::make_shared<platform::ui::ImageView>(
        Rect{margin, (m.rowHeight - m.iconSide) / 2, m.iconSide, m.iconSide});
    icon->setContentMode(platform::ui::ContentMode::AspectFit);
    icon->setAutoresizingMask(platform::ui::kFlexibleTopMargin | platform::ui::kFlexibleBottomMargin);
    content->addSubview(icon);

    const double titleX = margin + m.iconSide + 16;
    // The title starts 16 after the icon and keeps 12 clear at the right: on a tablet, x =
    // 20+40+16 = 76 and width = 240-76-12 = 152.
    auto title = std::make_shared<platform::ui::Label>(Rect{titleX, 0, m.panelWidth - titleX - 12, m.rowHeight});
    title->setFont(platform::ui::Font::system(m.titleFontSize));
    title->setTextColor(Color::white());
    title->setAdjustsFontSizeToFitWidth(true);
    // Long titles shrink down to 60% of the font size to fit the width.
    title->setMinimumScaleFactor(0.6);
    title->setAutoresizingMask(platform::ui::kFlexibleWidth | platform::ui::kFlexibleHeight);
    content->addSubview(title);

    cell->setIconImageView(icon);
    cell->setTitlaLabel(title);
    return {cell};
}

}  // namespace

void registerLayouts() {
    platform::ui::Nib::registerNib(kMenuViewNib, makeMenuView);
    platform::ui::Nib::registerNib(kCellNib, makeCell);
}

}  // namespace KVControlMenuLayouts
