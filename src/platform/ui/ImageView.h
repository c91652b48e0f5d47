#pragma once

#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

// Shows an image by its content mode, or cycles through animation images (one cycle per
// animationDuration, repeated animationRepeatCount times, 0: forever) between start and stop.
// No touches by default.
class ImageView : public View {
public:
    ImageView();
    explicit ImageView(const Rect& frame);
    explicit ImageView(ImagePtr image);

    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    const ImagePtr& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(ImagePtr image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    const std::vector<ImagePtr>& animationImages() const { return frames_; }
    void setAnimationImages(std::vector<ImagePtr> images);
    double animationDuration() const { return duration_; }
    void setAnimationDuration(double seconds) { duration_ = seconds; }
    int animationRepeatCount() const { return repeat_; }
    void setAnimationRepeatCount(int count) { repeat_ = count; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;
    // The image on screen now (the current animation frame while animating).
    ImagePtr currentImage() const;

    ImagePtr contentImage() const override { return currentImage(); }
    Size sizeThatFits(const Size& size) const override;

private:
    ImagePtr image_;
    ImagePtr highlightedImage_;
    bool highlighted_ = false;
    std::vector<ImagePtr> frames_;
    double duration_ = 0;
    int repeat_ = 0;
    bool animating_ = false;
    double startedAt_ = 0;
};

}  // namespace platform::ui
