#pragma once

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "screens/KVRowHighlight.h"

// A row of the launch-mode picker: the mode's name, and a check mark that shows only while the row is
// the chosen one. A finger on the row lights it up.
class KVLaunchModeCell : public platform::ui::TableViewCell {
public:
    KVLaunchModeCell();

    std::shared_ptr<platform::ui::Label> modeLabel() const { return modeLabel_.lock(); }
    std::shared_ptr<platform::ui::ImageView> checkMarkImage() const { return checkMarkImage_.lock(); }
    void setModeLabel(std::weak_ptr<platform::ui::Label> label) { modeLabel_ = std::move(label); }
    void setCheckMarkImage(std::weak_ptr<platform::ui::ImageView> image) {
        checkMarkImage_ = std::move(image);
    }

    void setSelected(bool selected, bool animated) override;
    void setHighlighted(bool highlighted, bool animated) override;

private:
    std::weak_ptr<platform::ui::Label> modeLabel_;
    std::weak_ptr<platform::ui::ImageView> checkMarkImage_;
    KVRowHighlight highlight_;
};
