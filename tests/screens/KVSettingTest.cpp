/*
 * Tests the settings screen: the texts of its about panel, the version line built from a bundle's
 * information list, a tap on its one row, the back button, the website link and a rendered
 * picture. Each test starts from a navigation controller that has pushed the settings screen over
 * a standin::Screen list. URL opening and the app bundle are replaced by ones the test owns.
 * bundleWith writes an information list and a copy of the app's string table into the test's home
 * folder, so every case reads the same localized texts with version values of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "ScreensTestSupport.h"
#include "platform/ui/Pasteboard.h"
#include "screens/connect/KVAboutInfoView.h"
#include "screens/connect/KVSettingViewController.h"
#include "support/RenderPath.h"

using platform::graphics::Point;
using platform::ui::kTransitionDuration;
using platform::ui::View;

namespace {

class Settings : public screentest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        // Every open request is recorded and then answered with the current value of opens, so a
        // test can switch between a successful open and a failed one between taps.
        env.openURL = [this](const std::string& url, std::function<void(bool)> completion) {
            openedURLs.push_back(url);
            completion(opens);
        };
        // The app's texts, with a version, build and time stamp of the test's own.
        bundle.emplace(bundleWith("<key>CFBundleShortVersionString</key><string>1.2.0</string>"
                                  "<key>CFBundleVersion</key><string>35</string>"
                                  "<key>BuildTimestamp</key><string>2024-09-30 18:45</string>"));
        // The bundle lives in the fixture's optional member, so the pointer handed to env stays
        // valid for as long as the screen reads it.
        env.bundle = &*bundle;
        registerStoryboard();
        // The initial list is a standin::Screen, so going back from settings leaves it as the only
        // controller, which the back test counts.
        board.registerScreen("KVNodeListViewController", [] { return std::make_unique<standin::Screen>("list"); });
        nav = std::dynamic_pointer_cast<KVNavigationController>(board.instantiateInitial());
        ASSERT_TRUE(nav);
        window->setRootViewController(nav);
        nav->naviToSettingView();
        advance(kTransitionDuration);
        settings = std::dynamic_pointer_cast<KVSettingViewController>(nav->topViewController());
        ASSERT_TRUE(settings);
        // A layout pass gives the views their frames before tests read frame sizes or tap at view
        // centres.
        window->layoutPass();
    }

    // Converting to nullptr gives window coordinates, which is what the input taps take.
    static Point centerInWindow(const View& view) { return view.convertPointTo(view.bounds().center(), nullptr); }
    // A bundle of the test's own with these information-list entries and the app's string table.
    platform::foundation::Bundle bundleWith(const std::string& entries) {
        const auto resources = home.path() / "resources";
        std::filesystem::create_directories(resources / "en.lproj");
        // Copying the app's own string table makes localized() and the screen read the same texts;
        // overwrite_existing lets later calls in the same test write over the first copy.
        std::filesystem::copy_file(platform::foundation::Bundle::main().resourcesPath() / "en.lproj" / "Localizable.strings",
                                   resources / "en.lproj" / "Localizable.strings",
                                   std::filesystem::copy_options::overwrite_existing);
        std::ofstream(resources / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" << entries << "</dict></plist>";
        return platform::foundation::Bundle(resources);
    }

    std::optional<platform::foundation::Bundle> bundle;
    std::shared_ptr<KVNavigationController> nav;
    std::shared_ptr<KVSettingViewController> settings;
    std::vector<std::string> openedURLs;
    // The openURL stub reads this at each request; false sends the screen down the
    // copy-to-clipboard path.
    bool opens = true;
};

}  // namespace

TEST_F(Settings, ShowsTheAboutPanelWithTheAppsTexts) {
    const auto& o = settings->outlets();
    EXPECT_EQ(o.titleLabel.lock()->text(), localized("kv_setting_title"));
    EXPECT_EQ(o.backButton.lock()->currentTitle(), localized("kv_common_back"));
    EXPECT_EQ(settings->settingItemArray(), std::vector<std::string>{localized("kv_setting_about")});
    // Build 35 is padded to four digits.
    EXPECT_EQ(o.appNameLabel.lock()->text(), "Kavelin 1.2.0(0035)");
    EXPECT_EQ(o.appVersionLabel.lock()->text(), "2024-09-30 18:45");
    EXPECT_EQ(o.corpNameLabel.lock()->text(), localized("kv_setting_corpname"));
    EXPECT_EQ(o.corpWebSiteTextView.lock()->text(), localized("kv_setting_website"));
    EXPECT_EQ(o.serviceLineLabel.lock()->text(), localized("kv_setting_telephone"));
    EXPECT_EQ(o.wechatLabel.lock()->text(), localized("kv_setting_weixin"));
    // A tablet shows the picture at 250 × 250 points.
    EXPECT_EQ(o.wechatImageView.lock()->frame().size, (platform::graphics::Size{250, 250}));

    // The panel sits in a scroll view over the detail area, as tall as it needs and without bounce.
    const auto& scroll = settings->aboutScrollView();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(settings->currentDisplayView(), scroll.get());
    EXPECT_EQ(scroll->frame(), o.detailContainerView.lock()->frame());
    EXPECT_FALSE(scroll->bounces());
    EXPECT_EQ(settings->aboutInfoView()->superview(), scroll);
    // The content is at least as tall as the panel asks for at the scroll view's width, so every
    // line can be scrolled into view.
    EXPECT_GE(scroll->contentSize().height, settings->aboutInfoView()->preferredHeight(scroll->bounds().size.width));

    const auto records = analyticsRecords();
    EXPECT_NE(std::find(records.begin(), records.end(), "page_begin KVSettingViewController"), records.end());
    EXPECT_NE(std::find(records.begin(), records.end(), "event setting_enter_page"), records.end());
}

// The app name reads "Kavelin <version>(<build in four digits>)"; a build that is no number reads 0000,
// and without a time stamp the version line is empty.
TEST_F(Settings, TheVersionLineReadsVersionAndFourDigitBuild) {
    struct Case {
        const char* entries;
        const char* name;
    };
    // Worked cases: 35 reads 0035; beta is no number and reads 0000; 123456 already has more than
    // four digits and is shown whole; a missing short version leaves nothing between the name and
    // the build.
    const Case cases[] = {
        {"<key>CFBundleShortVersionString</key><string>1.2.0</string><key>CFBundleVersion</key><string>35</string>",
         "Kavelin 1.2.0(0035)"},
        {"<key>CFBundleShortVersionString</key><string>2.0</string><key>CFBundleVersion</key><string>beta</string>",
         "Kavelin 2.0(0000)"},
        {"<key>CFBundleShortVersionString</key><string>3.1</string><key>CFBundleVersion</key><string>123456</string>",
         "Kavelin 3.1(123456)"},
        {"<key>CFBundleVersion</key><string>7</string>", "Kavelin (0007)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        EXPECT_EQ(KVSettingViewController::appNameText(bundleWith(c.entries)), c.name);
    }

    auto bundle = bundleWith("<key>CFBundleShortVersionString</key><string>1.2.0</string>");
    // A copy of env with its own bundle, so the fixture's environment keeps the bundle that has a
    // time stamp.
    auto noStamp = env;
    noStamp.bundle = &bundle;
    auto screen = std::make_shared<KVSettingViewController>(noStamp);
    // Loading the view fills the outlets that the expectations read.
    screen->view();
    EXPECT_EQ(screen->outlets().appVersionLabel.lock()->text(), "");
    // This bundle has no CFBundleVersion, so the build reads 0000.
    EXPECT_EQ(screen->outlets().appNameLabel.lock()->text(), "Kavelin 1.2.0(0000)");
}

TEST_F(Settings, TappingAboutChangesNothingAndBackReturns) {
    // The picture before the tap; comparing the encoded PNGs afterwards shows that the tap changed
    // nothing visible.
    const auto before = window->render(1);
    const auto table = settings->outlets().settingListTableView;
    const auto row = table->convertRectTo(table->rectForRow({0, 0}), nullptr);
    input->tap({row.midX(), row.midY()});
    advance(1);
    // The row does not stay selected.
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_EQ(window->render(1).encodePNG(), before.encodePNG());

    input->tap(centerInWindow(*settings->outlets().backButton.lock()));
    advance(kTransitionDuration);
    // Only the list remains on the stack.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// The website line opens our address, handed over as it is; with nothing to open it, the address goes to
// the clipboard and a notice says so.
TEST_F(Settings, TheWebsiteOpensOrIsCopied) {
    const auto website = settings->outlets().corpWebSiteTextView.lock();
    input->tap(centerInWindow(*website));
    ASSERT_EQ(openedURLs, std::vector<std::string>{KVAboutWebsiteURL});
    // Runs the queued main-queue work, so a notice posted after the open would be there to see.
    platform::foundation::RunLoop::main().drain();
    EXPECT_EQ(noticeText(settings->view()), "");

    opens = false;
    // The clipboard is emptied first, so an address found there afterwards can only come from this
    // tap.
    platform::ui::Pasteboard::general().setString("");
    input->tap(centerInWindow(*website));
    ASSERT_TRUE(waitFor([&] { return !noticeText(settings->view()).empty(); }));
    EXPECT_EQ(openedURLs.size(), 2u);
    EXPECT_EQ(platform::ui::Pasteboard::general().string(), KVAboutWebsiteURL);
    EXPECT_EQ(noticeText(settings->view()), localized("kv_setting_website_copied"));
    // One second past the notice's lifetime, the notice is gone.
    advance(KVSettingNoticeDuration + 1);
    EXPECT_EQ(noticeText(settings->view()), "");
}

// What a user sees: the bar, the list with its one row, and the panel with every line readable.
TEST_F(Settings, Renders) {
    const auto picture = window->render(2);
    ASSERT_TRUE(picture.writePNG(kvtest::renderPath("settings")));
    // The title bar's surface, the list column, and the accent of the website link.
    auto near = [](std::array<uint8_t, 4> p, int r, int g, int b) {
        // Each channel within 5 of the target counts as near, which allows for blending and
        // rounding.
        return std::abs(p[0] - r) < 6 && std::abs(p[1] - g) < 6 && std::abs(p[2] - b) < 6;
    };
    // The render is at scale 2, so pixel (1000, 10) is point (500, 5), inside the title bar.
    EXPECT_TRUE(near(picture.straightPixel(1000, 10), 0x1E, 0x2B, 0x3A));
    const auto website = settings->outlets().corpWebSiteTextView.lock();
    const auto line = website->convertRectTo(website->bounds(), nullptr);
    bool accent = false;
    // The link's frame in points, times 2, gives its pixel range; the scan stops at the first
    // pixel near the accent colour.
    for (int x = static_cast<int>(line.minX() * 2); x < static_cast<int>(line.maxX() * 2) && !accent; ++x)
        for (int y = static_cast<int>(line.minY() * 2); y < static_cast<int>(line.maxY() * 2) && !accent; ++y)
            accent = near(picture.straightPixel(x, y), 0x00, 0x96, 0xFF);
    EXPECT_TRUE(accent);
}
