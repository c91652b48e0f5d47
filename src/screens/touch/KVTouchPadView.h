#pragma once

#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "screens/touch/KVKeyboard.h"
#include "screens/touch/KVScrollerView.h"
#include "screens/touch/KVTouchPad.h"

class KVTouchPadViewController;

// The touch-pad screen's view: the top bar (back, title), the pad on its frame with the scroll strip
// to its right, the left and right buttons under the pad, and the hidden keyboard. The right edge stays
// free for the control menu's dot. It lays itself out for whatever size it has.
class KVTouchPadView : public platform::ui::View {
public:
    // Builds the tree, connects the screen's outlets, the pad's, strip's and keyboard's delegate and
    // the buttons' actions (left and right: press and release; back: a tap).
    static std::shared_ptr<KVTouchPadView> make(KVTouchPadViewController& owner);

    explicit KVTouchPadView(const platform::graphics::Rect& frame) : View(frame) {}
    void layoutSubviews() override;

    const std::shared_ptr<platform::ui::ImageView>& padFrameView() const { return padFrame_; }

private:
    std::shared_ptr<platform::ui::View> bar_;
    std::shared_ptr<platform::ui::Button> back_;
    std::shared_ptr<platform::ui::Label> title_;
    std::shared_ptr<platform::ui::ImageView> padFrame_;
    std::shared_ptr<KVTouchPad> pad_;
    std::shared_ptr<platform::ui::View> stripBg_;
    std::shared_ptr<KVScrollerView> strip_;
    std::shared_ptr<platform::ui::Button> left_;
    std::shared_ptr<platform::ui::Button> right_;
    std::shared_ptr<KVKeyboard> keyboard_;
};
