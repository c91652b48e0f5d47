/*
 * Builds the settings screen in code and runs it. loadView lays out a top bar, a fixed-width list
 * column, a detail area filling the rest and a one-point divider, and stores them in weak outlets.
 * viewDidLoad styles those views, makes this object the table's data source and delegate, and
 * loads or makes the About view. The first viewWillAppear after that wraps the About view in a
 * scroll view laid over the detail area. loadView, viewDidLoad and websiteDidClicked call
 * shared_from_this, so the controller must already be owned by a shared_ptr.
 */
#include "screens/connect/KVSettingViewController.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Nib.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Pasteboard.h"
#include "screens/KVArtwork.h"
#include "screens/KVNotices.h"
#include "screens/KVScreenBars.h"
#include "screens/connect/KVAboutInfoView.h"
#include "screens/connect/KVSettingItemCell.h"

using platform::foundation::RunLoop;
using namespace platform::ui;

namespace {

constexpr const char* kPageName = "KVSettingViewController";
// List column width: 300 points on tablets, 180 on phones; the detail area gets the rest of the
// screen width.
constexpr double kListWidthTablet = 300;
constexpr double kListWidthPhone = 180;
constexpr double kTabletWechatSide = 250;

}  // namespace

KVSettingViewController::KVSettingViewController(KVScreenEnvironment environment) : env_(environment.resolved()) {}

std::string KVSettingViewController::appNameText(const platform::foundation::Bundle& bundle) {
    // The build number read as an integer: its leading number, else 0.
    const int64_t build = platform::foundation::leadingInteger(bundle.version()).value_or(0);
    // Clamped to the int range before the cast, so a build of 5000000000 prints as 2147483647
    // instead of wrapping.
    const int number = static_cast<int>(std::clamp<int64_t>(build, INT_MIN, INT_MAX));
    char buildText[32];
    // %04d pads to at least four digits: build 7 gives 0007, 12345 stays 12345 and -5 gives -005,
    // and the 32-byte buffer fits any int.
    std::snprintf(buildText, sizeof buildText, "%04d", number);
    return "Kavelin " + bundle.shortVersionString() + "(" + buildText + ")";
}

// ---------------------------------------------------------------------------------------------------------
// Screen life

void KVSettingViewController::loadView() {
    const Rect bounds = Application::shared().screenBounds();
    const double w = bounds.size.width, h = bounds.size.height;
    const double listWidth = Application::shared().isTablet() ? kListWidthTablet : kListWidthPhone;
    const double top = KVScreenBars::kTopBarHeight;

    auto root = std::make_shared<View>(bounds);
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);

    // The back action is bound through shared_from_this, so the controller must be owned by a
    // shared_ptr before its view loads.
    auto bar = KVScreenBars::makeTopBar(
        w, KVScreenBars::screenAction(std::static_pointer_cast<KVSettingViewController>(shared_from_this()),
                                      &KVSettingViewController::backButtonDidClicked));
    root->addSubview(bar.bar);
    outlets_.naviBarView = bar.bar;
    outlets_.titleLabel = bar.title;
    outlets_.backButton = bar.back;

    // Only the height flexes, so on rotation the list keeps its width and the detail area takes
    // the change.
    auto list = std::make_shared<View>(Rect{0, top, listWidth, h - top});
    list->setAutoresizingMask(kFlexibleHeight);
    root->addSubview(list);
    outlets_.settingListContainerView = list;

    auto table = std::make_shared<TableView>(list->bounds());
    table->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    table->setRowHeight(KVSettingItemCell::kRowHeight);
    table->registerCell(KVSettingItemCell::kReuseIdentifier, [] { return std::make_shared<KVSettingItemCell>(); });
    list->addSubview(table);
    outlets_.settingListTableView = table;

    // The detail area starts where the list ends: on a 667-point-wide phone it is 487 points wide.
    auto detail = std::make_shared<View>(Rect{listWidth, top, w - listWidth, h - top});
    detail->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    root->addSubview(detail);
    outlets_.detailContainerView = detail;

    // A thin line between the list and the panel.
    auto divider = std::make_shared<View>(Rect{listWidth - 1, top, 1, h - top});
    divider->setAutoresizingMask(kFlexibleHeight);
    divider->setBackgroundColor(KVArtwork::line());
    root->addSubview(divider);

    setView(root);
}

void KVSettingViewController::viewDidLoad() {
    KVViewController::viewDidLoad();
    auto self = std::static_pointer_cast<KVSettingViewController>(shared_from_this());
    if (auto list = outlets_.settingListContainerView.lock()) list->setBackgroundColor(KVArtwork::muted());
    if (auto detail = outlets_.detailContainerView.lock())
        detail->setBackgroundColor(KVArtwork::pattern("bg.png", KVArtwork::background()));
    if (auto bar = outlets_.naviBarView.lock())
        bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    if (auto title = outlets_.titleLabel.lock()) title->setText(env_.localized("kv_setting_title"));
    if (auto back = outlets_.backButton.lock()) back->setTitle(env_.localized("kv_common_back"));
    // The table is held by a strong pointer, not a weak one, so it lives as long as the controller
    // and needs no lock.
    if (const auto& table = outlets_.settingListTableView) {
        table->setBackgroundColor(KVArtwork::pattern("settingColumnBg.png", KVArtwork::surface()));
        table->setDataSource(self);
        table->setDelegate(self);
    }

    // The nib is loaded with this controller as owner, and its first top-level object is used only
    // if it is a KVAboutInfoView. Otherwise one is made in code, so aboutInfoView_ is set before
    // the calls that follow use it.
    auto loaded = Nib::load("AboutInfoView", this);
    aboutInfoView_ = loaded.empty() ? nullptr : std::dynamic_pointer_cast<KVAboutInfoView>(loaded.front());
    if (!aboutInfoView_) aboutInfoView_ = KVAboutInfoView::make();
    aboutInfoView_->setBackgroundColor(Color::clear());
    settingItemArray_ = {env_.localized("kv_setting_about")};
    if (auto label = outlets_.wechatLabel.lock()) label->setText(env_.localized("kv_setting_weixin"));
    if (Application::shared().isTablet()) aboutInfoView_->setWechatImageSize({kTabletWechatSide, kTabletWechatSide});
    // Created without a frame: viewWillAppear sizes it once the detail area's frame is final.
    aboutScrollView_ = std::make_shared<ScrollView>();
    aboutScrollView_->setBounces(false);

    // loadView does not set these About outlets, so each of these lines acts only if its outlet
    // was bound by this point; otherwise the lock fails and the line is skipped.
    if (auto label = outlets_.appNameLabel.lock()) label->setText(appNameText(*env_.bundle));
    if (auto label = outlets_.appVersionLabel.lock()) label->setText(env_.bundle->buildTimestamp());
    if (auto label = outlets_.corpNameLabel.lock()) label->setText(env_.localized("kv_setting_corpname"));
    if (auto website = outlets_.corpWebSiteTextView.lock()) website->setText(env_.localized("kv_setting_website"));
    if (auto label = outlets_.serviceLineLabel.lock()) label->setText(env_.localized("kv_setting_telephone"));
    firstInitialize_ = true;
}

void KVSettingViewController::viewWillAppear(bool animated) {
    KVViewController::viewWillAppear(animated);
    env_.analytics->beginLogPageView(kPageName);
    env_.analytics->event("setting_enter_page");
    // Only the first appearance after viewDidLoad builds the About panel; later ones only log.
    if (!firstInitialize_) return;
    firstInitialize_ = false;
    view()->layoutIfNeeded();
    auto detail = outlets_.detailContainerView.lock();
    // If the detail container is gone, the panel covers the whole view instead.
    const Rect area = detail ? detail->frame() : view()->bounds();
    aboutScrollView_->setFrame(area);
    aboutScrollView_->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    const Rect inside = aboutScrollView_->bounds();
    // Content is at least as tall as the visible area. With a 500-point area, a preferred 720
    // gives 720 and scrolling, while a preferred 300 gives 500 and nothing to scroll, since
    // bounces are off.
    const double height = std::max(inside.size.height, aboutInfoView_->preferredHeight(inside.size.width));
    aboutInfoView_->setFrame({0, 0, inside.size.width, height});
    aboutInfoView_->setAutoresizingMask(kFlexibleWidth);
    aboutScrollView_->setContentSize({area.size.width, height});
    aboutScrollView_->addSubview(aboutInfoView_);
    // The scroll view goes on the root view, not inside the detail container; added after it with
    // the same frame, it lies on top of it.
    view()->addSubview(aboutScrollView_);
    // A non-owning pointer; aboutScrollView_ keeps the view alive.
    currentDisplayView_ = aboutScrollView_.get();
    view()->layoutIfNeeded();
}

void KVSettingViewController::viewWillDisappear(bool animated) {
    env_.analytics->endLogPageView(kPageName);
    KVViewController::viewWillDisappear(animated);
}

// ---------------------------------------------------------------------------------------------------------
// User actions

void KVSettingViewController::backButtonDidClicked() {
    if (auto* nav = navigationController()) nav->popViewController(true);
}

void KVSettingViewController::websiteDidClicked() {
    std::weak_ptr<KVSettingViewController> weak = std::static_pointer_cast<KVSettingViewController>(shared_from_this());
    // The address is ours, handed over as one argument; the opener answers off the main thread.
    env_.openURL(KVAboutWebsiteURL, [weak](bool opened) {
        if (opened) return;
        // The copy and notice touch the pasteboard and the view, so they run on the main run loop,
        // and only if the screen still exists.
        RunLoop::main().async([weak] {
            if (auto settings = weak.lock()) settings->copyWebsite();
        });
    });
}

void KVSettingViewController::copyWebsite() {
    Pasteboard::general().setString(KVAboutWebsiteURL);
    KVNotices::showText(view(), env_.localized("kv_setting_website_copied"), KVSettingNoticeDuration);
}

// ---------------------------------------------------------------------------------------------------------
// The list

long KVSettingViewController::numberOfRows(TableView& /*table*/, long /*section*/) {
    return static_cast<long>(settingItemArray_.size());
}

std::shared_ptr<TableViewCell> KVSettingViewController::cellForRow(TableView& table, const IndexPath& indexPath) {
    // A dequeued cell of another type, or none, is replaced by a new cell.
    auto cell = std::dynamic_pointer_cast<KVSettingItemCell>(table.dequeueReusableCell(KVSettingItemCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<KVSettingItemCell>();
    cell->setBackgroundColor(KVArtwork::pattern("cellBg_45h.png", KVArtwork::surface()));
    const bool listed = indexPath.row >= 0 && static_cast<size_t>(indexPath.row) < settingItemArray_.size();
    cell->setupView(listed ? settingItemArray_[static_cast<size_t>(indexPath.row)] : std::string());
    return cell;
}

double KVSettingViewController::heightForRow(TableView& /*table*/, const IndexPath& /*indexPath*/) {
    // The same constant loadView gives the table as its row height, so both agree.
    return KVSettingItemCell::kRowHeight;
}

void KVSettingViewController::didSelectRow(TableView& table, const IndexPath& indexPath) {
    // The About panel is always shown: nothing changes.
    table.deselectRow(indexPath, false);
}
