#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "screens/KVScreenEnvironment.h"
#include "screens/connect/KVCustomWebSiteTextView.h"
#include "screens/navigation/KVViewController.h"

class KVAboutInfoView;

// The address the About panel's website line opens: ours, fixed.
inline constexpr const char* KVAboutWebsiteURL = "https://www.kavelin.example/";
// How long the notice that the address was copied stays.
inline constexpr double KVSettingNoticeDuration = 1.5;

// The settings screen: a list with one entry, About, and beside it the About panel (app name, version and
// build, build time stamp, the maker's contact texts). Opened from the display list and the launcher; its
// back button returns. The website line opens the address in the desktop's browser, or copies it when
// there is none to open it. Main thread only.
class KVSettingViewController : public KVViewController,
                                public platform::ui::TableViewDataSource,
                                public platform::ui::TableViewDelegate {
public:
    // The views the layouts bind: the screen's, then the About panel's.
    struct Outlets {
        std::weak_ptr<platform::ui::View> naviBarView;
        std::weak_ptr<platform::ui::Label> titleLabel;
        std::weak_ptr<platform::ui::Button> backButton;
        std::weak_ptr<platform::ui::View> settingListContainerView;
        std::weak_ptr<platform::ui::View> detailContainerView;
        std::shared_ptr<platform::ui::TableView> settingListTableView;
        std::weak_ptr<platform::ui::Label> appNameLabel;
        std::weak_ptr<platform::ui::Label> appVersionLabel;
        std::weak_ptr<platform::ui::Label> corpNameLabel;
        std::weak_ptr<KVCustomWebSiteTextView> corpWebSiteTextView;
        std::weak_ptr<platform::ui::Label> serviceLineLabel;
        std::weak_ptr<platform::ui::Label> wechatLabel;
        std::weak_ptr<platform::ui::ImageView> wechatImageView;
    };

    explicit KVSettingViewController(KVScreenEnvironment environment = {});

    // "Kavelin <short version>(<build as four digits>)"; a build that is not a number counts as 0.
    static std::string appNameText(const platform::foundation::Bundle& bundle);

    Outlets& outlets() { return outlets_; }
    const KVScreenEnvironment& environment() const { return env_; }
    const std::vector<std::string>& settingItemArray() const { return settingItemArray_; }
    const std::shared_ptr<KVAboutInfoView>& aboutInfoView() const { return aboutInfoView_; }
    const std::shared_ptr<platform::ui::ScrollView>& aboutScrollView() const { return aboutScrollView_; }
    platform::ui::View* currentDisplayView() const { return currentDisplayView_; }

    // Screen life.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // User actions.
    void backButtonDidClicked();
    void websiteDidClicked();

    // The list.
    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                           const platform::ui::IndexPath& indexPath) override;
    double heightForRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;
    void didSelectRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;

private:
    // The address could not be opened: it goes to the clipboard, and a notice says so.
    void copyWebsite();

    KVScreenEnvironment env_;
    Outlets outlets_;
    std::vector<std::string> settingItemArray_;
    std::shared_ptr<KVAboutInfoView> aboutInfoView_;
    std::shared_ptr<platform::ui::ScrollView> aboutScrollView_;
    bool firstInitialize_ = true;
    platform::ui::View* currentDisplayView_ = nullptr;
};
