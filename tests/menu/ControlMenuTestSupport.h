#pragma once

#include <memory>
#include <string>
#include <vector>

#include "menu/KVControlMenu.h"
#include "platform/graphics/ImageContext.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/UITestSupport.h"

// What the menu told its delegate, one line per call: "select 2", "deselect 4", "red", "shown".
class MenuRecorder : public KVControlMenuDelegate {
public:
    std::vector<std::string> calls;
    platform::ui::Button* lastButton = nullptr;

    void menuListDidSelectedAtIndex(const platform::ui::IndexPath& ip) override {
        calls.push_back("select " + std::to_string(ip.row));
    }
    void menuListDidDeselectedAtIndex(const platform::ui::IndexPath& ip) override {
        calls.push_back("deselect " + std::to_string(ip.row));
    }
    void redButtonDidClicked(platform::ui::Button& b) override { note("red", b); }
    void greenButtonDidClicked(platform::ui::Button& b) override { note("green", b); }
    void blueButtonDidClicked(platform::ui::Button& b) override { note("blue", b); }
    void eraserButtonDidClicked(platform::ui::Button& b) override { note("eraser", b); }
    void menuListViewDidShown() override { calls.push_back("shown"); }

    std::vector<std::string> take() { return std::exchange(calls, {}); }

private:
    void note(const char* what, platform::ui::Button& b) {
        calls.push_back(what);
        lastButton = &b;
    }
};

// A key window of 1024 × 768 points showing one plain screen, and a menu of the test's own.
class ControlMenuTest : public UITest {
protected:
    using Point = platform::graphics::Point;
    using Rect = platform::graphics::Rect;

    void SetUp() override {
        UITest::SetUp();
        makeMenu();
    }

    // A fresh screen and menu (after the device kind or screen changed).
    void makeMenu() {
        if (menu) menu->removeAndClearItems(true);
        screen = std::make_shared<platform::ui::ViewController>();
        window->setRootViewController(screen);
        window->layoutPass();
        menu = KVControlMenu::create();
        recorder = std::make_shared<MenuRecorder>();
        menu->setDelegate(recorder);
    }

    static std::vector<KVControlMenuItemPtr> items(int count, const std::string& prefix = "Row ") {
        std::vector<KVControlMenuItemPtr> out;
        for (int i = 0; i < count; ++i)
            out.push_back(std::make_shared<KVControlMenuItem>("icon.png", prefix + std::to_string(i)));
        return out;
    }

    // Shows the dot and opens the panel at once; the rows have slid into place.
    void open() {
        menu->showInView(screen->view());
        menu->showMainView(false);
        input->wait(1.0);
    }

    Point rowCenter(long row) const {
        auto list = menu->menuListView();
        return list->convertPointTo(list->rectForRow({0, row}).center(), nullptr);
    }
    Point windowCenter(const platform::ui::View& view) const {
        return view.convertPointTo(view.bounds().center(), nullptr);
    }
    std::vector<std::string> visibleTitles() const {
        std::vector<std::string> out;
        auto list = menu->menuListView();
        for (const auto& ip : list->indexPathsForVisibleRows())
            out.push_back(std::static_pointer_cast<KVControlMenuCell>(list->cellForRow(ip))->titlaLabel()->text());
        return out;
    }
    // The colour panel is up after a long press on the first row, which has ended.
    void openColourPanel() {
        open();
        input->down(1, rowCenter(0));
        input->wait(KVControlMenu::kLongPressDuration + 0.1);
        input->up(1, rowCenter(0));
    }

    std::shared_ptr<platform::ui::ViewController> screen;
    std::shared_ptr<KVControlMenu> menu;
    std::shared_ptr<MenuRecorder> recorder;
};

// A small opaque picture of one colour.
inline platform::graphics::ImagePtr solidImage(double side, platform::graphics::Color color) {
    platform::graphics::ImageContext ctx({side, side}, 1.0);
    platform::graphics::fillRect(ctx.cairo(), {0, 0, side, side}, color);
    return platform::graphics::makeImage(ctx.image());
}
