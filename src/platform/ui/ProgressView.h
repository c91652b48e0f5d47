/*
 * Declares a bar view that ignores touches, keeps a progress fraction and two colours, and asks
 * for a redraw on each change.
 */
#pragma once

#include "platform/ui/View.h"

namespace platform::ui {

// A horizontal bar showing progress 0…1.
class ProgressView : public View {
public:
    ProgressView();
    explicit ProgressView(const Rect& frame);

    double progress() const { return progress_; }
    // Clamped to 0…1.
    void setProgress(double progress, bool animated = false);
    void setProgressTintColor(const Color& color);
    void setTrackTintColor(const Color& color);

    void draw(cairo_t* cr, const Rect& rect) override;

private:
    // Within 0…1 after any setProgress call.
    double progress_ = 0;
    Color tint_ = Color::rgb255(0, 122, 255);
    Color track_ = Color::rgb255(183, 183, 183);
};

}  // namespace platform::ui
