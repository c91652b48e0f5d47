#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

// A row of the mode chooser: the mode's picture with its name on it. The chosen mode's picture stands
// out and slides right by a few points.
class KVPPTModeCell : public platform::ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "PPTModeCell";
    // How far the chosen mode's picture slides right.
    static constexpr double kSelectedLeadingTablet = 20;
    static constexpr double kSelectedLeadingPhone = 15;

    KVPPTModeCell();

    // The chosen mode's picture, slid right.
    void setSelectedWithImage(platform::graphics::ImagePtr image);
    // Another mode's picture, at the row's start.
    void setDeselectedWithImage(platform::graphics::ImagePtr image);
    void setTitle(const std::string& title);

    std::shared_ptr<platform::ui::ImageView> contentImageView() const { return contentImageView_.lock(); }
    std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_.lock(); }
    double contentImageLeadingConstraint() const { return leading_; }

    void layoutSubviews() override;

private:
    std::weak_ptr<platform::ui::ImageView> contentImageView_;
    std::weak_ptr<platform::ui::Label> titleLabel_;
    double leading_ = 0;
    bool selectedLook_ = false;
};
