#pragma once

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

// One row of the thumbnail list: a small slide image with its slide number over a badge.
class KVPPTThumbnailCell : public platform::ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "PPTThumbnailCell";

    KVPPTThumbnailCell();

    // Shows slide `index` (1-based) from the image at `imagePath` at `cellHeight` points high. An empty
    // path, or a file that does not load, shows "emptyThumbnailPage.png" (the latter with a log line).
    void setupViewAtIndex(unsigned long index, const std::string& imagePath, double cellHeight);

    bool isRotated() const { return rotated_; }
    void setRotated(bool rotated) { rotated_ = rotated; }
    const std::string& imagePath() const { return imagePath_; }
    double height() const { return height_; }
    const std::shared_ptr<platform::ui::ImageView>& thumbnailImageView() const { return thumbnailImageView_; }
    const std::shared_ptr<platform::ui::Label>& pageNumLabel() const { return pageNumLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& pageNumBg() const { return pageNumBg_; }

    void layoutSubviews() override;
    // The current slide's row is framed in the accent colour.
    void setSelected(bool selected, bool animated) override;

private:
    std::shared_ptr<platform::ui::View> selectionFrame_;
    std::shared_ptr<platform::ui::ImageView> thumbnailImageView_;
    std::shared_ptr<platform::ui::Label> pageNumLabel_;
    std::shared_ptr<platform::ui::ImageView> pageNumBg_;
    std::string imagePath_;
    double height_ = 0;
    bool rotated_ = false;
};
