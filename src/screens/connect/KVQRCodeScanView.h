#pragma once

#include <memory>

#include "platform/foundation/Timer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

// The scanner's overlay over the camera picture: a title bar, a viewfinder frame with the picture
// around it dimmed, and a line that moves down through the frame (4 points every 0.02 s) and starts
// again at its top. Loaded from the layout "KVQRCodeScanView". Main thread only.
class KVQRCodeScanView : public platform::ui::View {
public:
    static constexpr double kScanStep = 4;         // points per tick
    static constexpr double kScanInterval = 0.02;  // seconds

    struct Outlets {
        std::weak_ptr<platform::ui::View> naviBarView;
        std::weak_ptr<platform::ui::ImageView> qrCodeScanIndicator;
        std::weak_ptr<platform::ui::ImageView> qrCodeScanLine;
    };

    explicit KVQRCodeScanView(const platform::graphics::Rect& frame = {});
    ~KVQRCodeScanView() override;

    Outlets& outlets() { return outlets_; }
    double indicatorPos() const { return indicatorPos_; }
    double indicatorFrameWidth() const { return indicatorFrameWidth_; }
    double indicatorFrameHeight() const { return indicatorFrameHeight_; }
    double naviBarHeight() const { return naviBarHeight_; }
    // The viewfinder in this view's coordinates.
    platform::graphics::Rect indicatorFrame() const;

    // Starts the line from the top of the frame on the main run loop's clock; stopAnimation ends it.
    void playAnimation();
    void stopAnimation();
    bool isAnimating() const;
    // One tick: the line moves down, and past the frame's bottom back to its top.
    void scanAnimation();

    void awakeFromNib() override;
    void layoutSubviews() override;
    void draw(cairo_t* cr, const platform::graphics::Rect& rect) override;

private:
    void commonIntitalize();
    void placeLine();

    Outlets outlets_;
    double indicatorPos_ = 0;
    double indicatorFrameWidth_ = 200;
    double indicatorFrameHeight_ = 200;
    double naviBarHeight_ = 64;
    std::shared_ptr<platform::foundation::Timer> animationTimer_;
};
