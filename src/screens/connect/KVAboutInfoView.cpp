/*
 * Builds the About panel: a logo, the name, the version, a rule, three text lines, and a captioned
 * picture. Everything is placed by hand in one text column, with the picture beside it when the
 * width is 620 or more and below it otherwise. make() creates the panel and adds its subviews.
 * preferredHeight and layoutSubviews use the same line heights, so the reported height fits the
 * layout. registerAboutInfoViewNib registers an "AboutInfoView" factory that gives a
 * settings-screen owner the panel's views and wires up its website action.
 */
#include "screens/connect/KVAboutInfoView.h"

#include <algorithm>

#include "platform/ui/Nib.h"
#include "screens/KVArtwork.h"
#include "screens/connect/KVSettingViewController.h"

using namespace platform::ui;

namespace {

constexpr double kMargin = 40;
constexpr double kLogoSide = 72;
constexpr double kLineGap = 10;
constexpr double kWideWidth = 620;  // from here on the picture stands beside the texts
constexpr double kColumnGap = 40;

std::shared_ptr<Label> makeLabel(double size, bool bold, const Color& color) {
    auto label = std::make_shared<Label>();
    label->setFont(bold ? Font::boldSystem(size) : Font::system(size));
    label->setTextColor(color);
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(0.6);
    return label;
}

// Heights of the lines of the text column, top to bottom.
constexpr double kNameHeight = 36, kVersionHeight = 24, kRuleGap = 20, kTextHeight = 28, kCaptionHeight = 26;

// Height from the logo's top to the bottom of the last text line, which is 297. It counts two gaps
// for the three text lines, while the loop in layoutSubviews adds a gap after each of the three
// lines.
double textColumnHeight() {
    return kLogoSide + 16 + kNameHeight + 4 + kVersionHeight + kRuleGap + 1 + kRuleGap + 3 * kTextHeight +
           2 * kLineGap;
}

}  // namespace

// The constructor only creates and styles the views; make() is what adds them as subviews.
KVAboutInfoView::KVAboutInfoView() {
    logo_ = std::make_shared<ImageView>(Image::named("logo.png"));
    logo_->setContentMode(ContentMode::AspectFit);
    appName_ = makeLabel(28, true, KVArtwork::text());
    appVersion_ = makeLabel(16, false, KVArtwork::muted());
    rule_ = std::make_shared<View>();
    rule_->setBackgroundColor(KVArtwork::line());
    corpName_ = makeLabel(20, true, KVArtwork::text());
    website_ = std::make_shared<KVCustomWebSiteTextView>();
    website_->setFont(Font::system(18));
    serviceLine_ = makeLabel(18, false, KVArtwork::text());
    wechat_ = makeLabel(17, false, KVArtwork::muted());
    wechatImage_ = std::make_shared<ImageView>(Image::named("about_wechat.png"));
    wechatImage_->setContentMode(ContentMode::AspectFit);
}

std::shared_ptr<KVAboutInfoView> KVAboutInfoView::make() {
    auto panel = std::make_shared<KVAboutInfoView>();
    for (const ViewPtr& view :
         std::initializer_list<ViewPtr>{panel->logo_, panel->appName_, panel->appVersion_, panel->rule_, panel->corpName_,
                                        panel->website_, panel->serviceLine_, panel->wechat_, panel->wechatImage_})
        panel->addSubview(view);
    return panel;
}

void KVAboutInfoView::setWechatImageSize(const Size& size) {
    wechatSize_ = size;
    setNeedsLayout();
}

bool KVAboutInfoView::isWide(double width) const { return width >= kWideWidth; }

// Example with a picture 180 tall: the picture block is 26 + 8 + 180 = 214. Wide gives 80 +
// max(297, 214) = 377. Narrow gives 80 + 297 + 32 + 214 = 623.
double KVAboutInfoView::preferredHeight(double width) const {
    const double picture = kCaptionHeight + 8 + wechatSize_.height;
    if (isWide(width)) return 2 * kMargin + std::max(textColumnHeight(), picture);
    return 2 * kMargin + textColumnHeight() + 32 + picture;
}

void KVAboutInfoView::layoutSubviews() {
    const double width = bounds().size.width;
    const bool wide = isWide(width);
    // The picture column is never narrower than 200, even when the picture size is smaller or was
    // never set.
    const double pictureColumn = std::max(wechatSize_.width, 200.0);
    // Clamped at zero so a narrow bounds never yields a negative width. Example: width 700 with a
    // 200 column gives 700 - 80 - 40 - 200 = 380.
    const double textWidth = std::max(0.0, wide ? width - 2 * kMargin - kColumnGap - pictureColumn : width - 2 * kMargin);

    double y = kMargin;
    logo_->setFrame({kMargin, y, kLogoSide, kLogoSide});
    y += kLogoSide + 16;
    appName_->setFrame({kMargin, y, textWidth, kNameHeight});
    y += kNameHeight + 4;
    appVersion_->setFrame({kMargin, y, textWidth, kVersionHeight});
    y += kVersionHeight + kRuleGap;
    rule_->setFrame({kMargin, y, textWidth, 1});
    y += 1 + kRuleGap;
    for (const ViewPtr& line : std::initializer_list<ViewPtr>{corpName_, website_, serviceLine_}) {
        line->setFrame({kMargin, y, textWidth, kTextHeight});
        y += kTextHeight + kLineGap;
    }

    // The picture: beside the texts, or under them.
    const double x = wide ? width - kMargin - pictureColumn : kMargin;
    // When narrow, y already includes the gap after the last line. Taking kLineGap back gives that
    // line's bottom, and adding 32 matches the 32 in preferredHeight.
    double top = wide ? kMargin : y - kLineGap + 32;
    wechat_->setTextAlignment(wide ? TextAlignment::Center : TextAlignment::Left);
    wechat_->setFrame({x, top, wide ? pictureColumn : textWidth, kCaptionHeight});
    top += kCaptionHeight + 8;
    // Centred within the column when wide; when narrow it sits at the left edge, like the
    // caption's alignment.
    const double pictureX = wide ? x + (pictureColumn - wechatSize_.width) / 2 : x;
    wechatImage_->setFrame({pictureX, top, wechatSize_.width, wechatSize_.height});
}

void registerAboutInfoViewNib() {
    Nib::registerNib("AboutInfoView", [](const std::any& owner) -> std::vector<ViewPtr> {
        auto panel = KVAboutInfoView::make();
        // A pointer any_cast yields null when the owner holds another type. In that case, or when
        // the screen pointer is null, the panel is returned with no outlets or website action.
        if (auto* const* screen = std::any_cast<KVSettingViewController*>(&owner); screen && *screen) {
            auto& outlets = (*screen)->outlets();
            outlets.appNameLabel = panel->appNameLabel();
            outlets.appVersionLabel = panel->appVersionLabel();
            outlets.corpNameLabel = panel->corpNameLabel();
            outlets.corpWebSiteTextView = panel->corpWebSiteTextView();
            outlets.serviceLineLabel = panel->serviceLineLabel();
            outlets.wechatLabel = panel->wechatLabel();
            outlets.wechatImageView = panel->wechatImageView();
            // The action holds the screen weakly, so a click after the screen is gone does
            // nothing.
            std::weak_ptr<KVSettingViewController> weak =
                std::static_pointer_cast<KVSettingViewController>((*screen)->shared_from_this());
            panel->corpWebSiteTextView()->setAction([weak] {
                if (auto settings = weak.lock()) settings->websiteDidClicked();
            });
        }
        return {panel};
    });
}
