#pragma once

#include "platform/ui/View.h"

namespace platform::ui {

// A spinning wheel of spokes; hidden while stopped unless hidesWhenStopped is off.
class ActivityIndicatorView : public View {
public:
    enum class Style { WhiteLarge = 0, White = 1, Gray = 2 };

    explicit ActivityIndicatorView(Style style = Style::White);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);
    Style style() const { return style_; }
    void setColor(const Color& color) { color_ = color; }

    Size sizeThatFits(const Size& size) const override;
    void draw(cairo_t* cr, const Rect& rect) override;
    // While it spins: when the next spoke lights up.
    double nextTimedDisplay() const override;

private:
    Style style_;
    Color color_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
};

}  // namespace platform::ui
