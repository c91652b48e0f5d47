#pragma once

#include <memory>
#include <string>

// One mode of the presentation mode chooser: its picture when chosen and when not, whether it is the
// chosen one, and its name as the row shows it (already localised).
class KVPPTModeItem {
public:
    KVPPTModeItem(std::string selectedImageName, std::string deselectedImageName, std::string title = {})
        : selectedImageName_(std::move(selectedImageName)),
          deselectedImageName_(std::move(deselectedImageName)),
          title_(std::move(title)) {}

    const std::string& selectedImageName() const { return selectedImageName_; }
    const std::string& deselectedImageName() const { return deselectedImageName_; }
    const std::string& title() const { return title_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }

private:
    std::string selectedImageName_;
    std::string deselectedImageName_;
    std::string title_;
    bool selected_ = false;
};

using KVPPTModeItemPtr = std::shared_ptr<KVPPTModeItem>;
