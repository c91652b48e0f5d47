#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/TableView.h"
#include "screens/KVRowHighlight.h"
#include "transfer/KVSendFileInfo.h"

// A row of the upload list: the file's thumbnail, name, state text and progress, the pause/start button,
// and while the row is marked a veil over it with a checkmark.
class KVUploadFileCell : public platform::ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "uploadCell";
    static constexpr double kRowHeight = 84;

    using Localizer = std::function<std::string(const std::string& key)>;

    KVUploadFileCell();

    // Where the state texts come from (the screen's string table).
    void setLocalizer(Localizer localizer) { localized_ = std::move(localizer); }

    std::shared_ptr<platform::ui::Button> controlButton() const { return controlButton_.lock(); }
    std::shared_ptr<platform::ui::ImageView> thumbnail() const { return thumbnail_.lock(); }
    std::shared_ptr<platform::ui::Label> fileNameLabel() const { return fileNameLabel_.lock(); }
    std::shared_ptr<platform::ui::Label> tipsLabel() const { return tipsLabel_.lock(); }
    std::shared_ptr<platform::ui::ProgressView> uploadProgressView() const { return uploadProgressView_.lock(); }
    std::shared_ptr<platform::ui::View> translucentView() const { return translucentView_.lock(); }
    std::shared_ptr<platform::ui::ImageView> checkmarkImageView() const { return checkmarkImageView_.lock(); }

    // Fills the whole row from the record: thumbnail, name, progress, mark, then the state.
    void setupView(const KVSendFileInfo& info);
    // The record's thumbnail when it is made already, else the placeholder.
    void showThumbnail(const KVSendFileInfo& info);
    // The state text, the button and the progress by the record's state (see the table in the .cpp).
    void updateCellState(const KVSendFileInfo& info);
    // Shows or hides the checkmark and the veil together.
    void setMarked(bool marked);
    bool isMarked() const;

    void setHighlighted(bool highlighted, bool animated) override;
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    std::string text(const std::string& key) const { return localized_ ? localized_(key) : key; }

    Localizer localized_;
    std::weak_ptr<platform::ui::Button> controlButton_;
    std::weak_ptr<platform::ui::ImageView> thumbnail_;
    std::weak_ptr<platform::ui::Label> fileNameLabel_;
    std::weak_ptr<platform::ui::Label> tipsLabel_;
    std::weak_ptr<platform::ui::ProgressView> uploadProgressView_;
    std::weak_ptr<platform::ui::View> translucentView_;
    std::weak_ptr<platform::ui::ImageView> checkmarkImageView_;
    std::weak_ptr<platform::ui::View> separator_;
    KVRowHighlight highlight_;
};
