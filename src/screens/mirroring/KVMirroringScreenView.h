#pragma once

#include <memory>

#include "mirroring/KVMirroringView.h"
#include "platform/ui/View.h"
#include "screens/touch/KVKeyboard.h"
#include "screens/touch/KVTouchScreen.h"

class KVMirroringViewController;

// The remote-desktop screen's view: the video view over the whole screen on black, the touch screen laid
// over it with the same frame, and the hidden keyboard. It lays itself out for whatever size it has.
class KVMirroringScreenView : public platform::ui::View {
public:
    // Builds the tree, connects the screen's outlets and makes the screen the touch screen's and the
    // keyboard's delegate.
    static std::shared_ptr<KVMirroringScreenView> make(KVMirroringViewController& owner);

    explicit KVMirroringScreenView(const platform::graphics::Rect& frame) : View(frame) {}
    void layoutSubviews() override;

private:
    std::shared_ptr<KVMirroringView> video_;
    std::shared_ptr<KVTouchScreen> touch_;
    std::shared_ptr<KVKeyboard> keyboard_;
};
