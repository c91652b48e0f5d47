/*
 * Colours a row at once when highlighted and clears it after a short delay, keeping at most one
 * pending clear.
 */
#include "screens/KVRowHighlight.h"

#include "platform/ui/UIClock.h"

using namespace platform::ui;

KVRowHighlight::~KVRowHighlight() { UIClock::cancel(pending_); }

void KVRowHighlight::set(View& content, bool highlighted) {
    // Any earlier clear is cancelled, so a quick re-touch is not undone by an old timer.
    UIClock::cancel(pending_);
    pending_ = 0;
    if (highlighted) {
        content.setBackgroundColor(Color(0, 150 / 255.0, 1.0, 0.8));
        return;
    }
    std::weak_ptr<View> weak = content.weak_from_this();
    pending_ = UIClock::schedule(kUnhighlightDelay, [this, weak] {
        pending_ = 0;
        if (auto view = weak.lock()) view->setBackgroundColor(Color::clear());
    });
}
