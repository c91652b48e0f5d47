#pragma once

#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "screens/connect/KVCustomWebSiteTextView.h"

// The settings screen's About panel: the app's mark, name with version and build, the build time stamp,
// the maker's name, website, service line, and the WeChat caption with its picture. Side by side when the
// panel is wide, one above the other when it is narrow; preferredHeight() tells how tall it wants to be.
class KVAboutInfoView : public platform::ui::View {
public:
    // A panel with its subviews in place (they need the panel shared to know it as their superview).
    static std::shared_ptr<KVAboutInfoView> make();
    KVAboutInfoView();

    const std::shared_ptr<platform::ui::Label>& appNameLabel() const { return appName_; }
    const std::shared_ptr<platform::ui::Label>& appVersionLabel() const { return appVersion_; }
    const std::shared_ptr<platform::ui::Label>& corpNameLabel() const { return corpName_; }
    const std::shared_ptr<KVCustomWebSiteTextView>& corpWebSiteTextView() const { return website_; }
    const std::shared_ptr<platform::ui::Label>& serviceLineLabel() const { return serviceLine_; }
    const std::shared_ptr<platform::ui::Label>& wechatLabel() const { return wechat_; }
    const std::shared_ptr<platform::ui::ImageView>& wechatImageView() const { return wechatImage_; }

    void setWechatImageSize(const platform::graphics::Size& size);
    // The height the panel needs at `width`.
    double preferredHeight(double width) const;

    void layoutSubviews() override;

private:
    bool isWide(double width) const;

    std::shared_ptr<platform::ui::ImageView> logo_;
    std::shared_ptr<platform::ui::Label> appName_;
    std::shared_ptr<platform::ui::Label> appVersion_;
    std::shared_ptr<platform::ui::View> rule_;
    std::shared_ptr<platform::ui::Label> corpName_;
    std::shared_ptr<KVCustomWebSiteTextView> website_;
    std::shared_ptr<platform::ui::Label> serviceLine_;
    std::shared_ptr<platform::ui::Label> wechat_;
    std::shared_ptr<platform::ui::ImageView> wechatImage_;
    platform::graphics::Size wechatSize_{150, 150};
};

// Declares the layout "AboutInfoView": the panel, with the settings screen (the owner) given its
// outlets.
void registerAboutInfoViewNib();
