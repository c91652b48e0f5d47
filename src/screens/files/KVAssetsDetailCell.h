#pragma once

#include <memory>

#include "media/KVLocalFileInfo.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"

// An item of the photo grid: the picture, and while it is marked a veil with a checkmark. It remembers the
// record it shows and the picture it waits for, so that a cell scrolled away and reused drops the old wait.
class KVAssetsDetailCell : public platform::ui::CollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "AssetsDetailCell";

    KVAssetsDetailCell();

    std::shared_ptr<platform::ui::ImageView> thumbnail() const { return thumbnail_.lock(); }
    std::shared_ptr<platform::ui::ImageView> checkmark() const { return checkmark_.lock(); }
    std::shared_ptr<platform::ui::View> translucentView() const { return translucentView_.lock(); }

    // Shows the picture (the placeholder for none).
    void setupView(platform::graphics::ImagePtr image);
    // Hides or shows the checkmark and the veil together.
    void setCheckmarHidden(bool hidden);

    // The record shown, and the picture being made for it.
    const KVLocalFileInfoPtr& fileInfo() const { return fileInfo_; }
    void setFileInfo(KVLocalFileInfoPtr info, std::shared_ptr<platform::foundation::Operation> pictureTicket);

    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    std::weak_ptr<platform::ui::ImageView> thumbnail_;
    std::weak_ptr<platform::ui::ImageView> checkmark_;
    std::weak_ptr<platform::ui::View> translucentView_;
    KVLocalFileInfoPtr fileInfo_;
    std::shared_ptr<platform::foundation::Operation> pictureTicket_;
};
