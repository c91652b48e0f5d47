#pragma once

#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

class KVRemoteShowViewController;

// The WPS and whiteboard screens' view: the title bar (back, title), the picture in the middle, and the
// previous and next page buttons either side of it. The picture keeps a top and bottom spacing (below
// the bar, above the bottom edge) that the screen may widen; it is laid out for whatever size it has.
class KVRemoteShowView : public platform::ui::View {
public:
    // Builds the tree, connects the screen's outlets and the buttons' and picture's actions.
    static std::shared_ptr<KVRemoteShowView> make(KVRemoteShowViewController& owner);

    explicit KVRemoteShowView(const platform::graphics::Rect& frame) : View(frame) {}

    double contentTopSpacing() const { return contentTop_; }
    double contentBottomSpacing() const { return contentBottom_; }
    void setContentSpacing(double top, double bottom);

    const std::shared_ptr<platform::ui::View>& naviBarView() const { return bar_; }
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return title_; }
    const std::shared_ptr<platform::ui::Button>& backButton() const { return back_; }
    const std::shared_ptr<platform::ui::ImageView>& contentImageView() const { return content_; }
    const std::shared_ptr<platform::ui::Button>& prevButton() const { return prev_; }
    const std::shared_ptr<platform::ui::Button>& nextButton() const { return next_; }

    void layoutSubviews() override;

private:
    double contentTop_ = 0;
    double contentBottom_ = 0;
    std::shared_ptr<platform::ui::View> bar_;
    std::shared_ptr<platform::ui::Label> title_;
    std::shared_ptr<platform::ui::Button> back_;
    std::shared_ptr<platform::ui::ImageView> content_;
    std::shared_ptr<platform::ui::Button> prev_;
    std::shared_ptr<platform::ui::Button> next_;
};
