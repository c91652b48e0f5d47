#pragma once

#include <memory>
#include <string>

#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

// A row of the settings list: its entry's text on the row background.
class KVSettingItemCell : public platform::ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "SettingItem";
    static constexpr double kRowHeight = 45;

    KVSettingItemCell();

    std::shared_ptr<platform::ui::Label> settingItemLabel() const { return settingItemLabel_.lock(); }
    void setupView(const std::string& text);
    void layoutSubviews() override;

private:
    std::weak_ptr<platform::ui::Label> settingItemLabel_;
};
