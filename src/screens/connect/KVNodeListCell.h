#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

// A row of the display list: the display's icon, name and address, and a lock when it asks for a password.
class KVNodeListCell : public platform::ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "KVNodeListCell";
    static constexpr double kRowHeight = 72;
    // The highlight fades this long after the finger left.
    static constexpr double kUnhighlightDelay = 0.1;

    KVNodeListCell();

    std::shared_ptr<platform::ui::ImageView> icon() const { return icon_.lock(); }
    std::shared_ptr<platform::ui::Label> nameLabel() const { return nameLabel_.lock(); }
    std::shared_ptr<platform::ui::Label> ipLabel() const { return ipLabel_.lock(); }
    std::shared_ptr<platform::ui::ImageView> encryptedImageView() const { return encryptedImageView_.lock(); }

    void setHighlighted(bool highlighted, bool animated) override;
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    std::weak_ptr<platform::ui::ImageView> icon_;
    std::weak_ptr<platform::ui::Label> nameLabel_;
    std::weak_ptr<platform::ui::Label> ipLabel_;
    std::weak_ptr<platform::ui::ImageView> encryptedImageView_;
    uint64_t unhighlight_ = 0;
};
