/*
 * Holds a still image, an optional highlighted image and a list of animation frames, and works out
 * which one to show from the clock each time it is asked, with no timer. The setters store and
 * request a redraw. startAnimating stamps the start time, and isAnimating and currentImage derive
 * the state and frame from the elapsed time, so an animation with a repeat count ends by itself.
 * contentImage and sizeThatFits both go through currentImage.
 */
#include "platform/ui/ImageView.h"

#include <cmath>

#include "platform/ui/UIClock.h"

namespace platform::ui {

ImageView::ImageView() { setUserInteractionEnabled(false); }

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(ImagePtr image) : image_(std::move(image)) {
    setUserInteractionEnabled(false);
    // The frame takes the image's size at the origin; a null image leaves the default frame.
    if (image_) setFrame({0, 0, image_->size().width, image_->size().height});
}

void ImageView::setImage(ImagePtr image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlightedImage(ImagePtr image) {
    highlightedImage_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsDisplay();
}

void ImageView::setAnimationImages(std::vector<ImagePtr> images) {
    frames_ = std::move(images);
    // Clearing the frames also stops the animation, so setting new frames later does not resume it
    // without startAnimating.
    if (frames_.empty()) animating_ = false;
    setNeedsDisplay();
}

void ImageView::startAnimating() {
    // Starting with no frames is ignored and animating_ stays false.
    if (frames_.empty()) return;
    animating_ = true;
    startedAt_ = UIClock::now();
    setNeedsDisplay();
}

void ImageView::stopAnimating() {
    animating_ = false;
    setNeedsDisplay();
}

bool ImageView::isAnimating() const {
    if (!animating_ || frames_.empty()) return false;
    if (repeat_ <= 0) return true;
    // With no duration set, the frames play at 30 a second: 6 frames give a 0.2 s cycle, and a
    // repeat count of 3 keeps this true for 0.6 s after the start. A count of 0 or below means
    // forever.
    const double cycle = duration_ > 0 ? duration_ : static_cast<double>(frames_.size()) / 30.0;
    return UIClock::now() - startedAt_ < cycle * repeat_;
}

ImagePtr ImageView::currentImage() const {
    if (isAnimating()) {
        const double cycle = duration_ > 0 ? duration_ : static_cast<double>(frames_.size()) / 30.0;
        // Example: 0.25 s elapsed with a 0.2 s cycle leaves 0.05 s, a phase of 0.25, and index 1
        // of 6.
        const double phase = std::fmod(UIClock::now() - startedAt_, cycle) / cycle;
        size_t index = static_cast<size_t>(phase * static_cast<double>(frames_.size()));
        // Keeps the index in range when rounding puts the phase at 1.
        if (index >= frames_.size()) index = frames_.size() - 1;
        return frames_[index];
    }
    // The highlighted image is used only when one is set. Once an animation ends, the still image
    // shows again.
    if (highlighted_ && highlightedImage_) return highlightedImage_;
    return image_;
}

// Ignores the offered size and returns the natural size of the image shown now, so while animating
// it follows the current frame.
Size ImageView::sizeThatFits(const Size&) const {
    const ImagePtr img = currentImage();
    return img ? img->size() : Size{0, 0};
}

}  // namespace platform::ui
