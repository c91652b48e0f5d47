/*
 * Turns taps and one- or many-finger drags into sequences of touch events, with wait() between
 * them so that time passes on whichever clock UIClock uses.
 */
#include "platform/ui/TouchInjector.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIClock.h"

namespace platform::ui {

void TouchInjector::wait(double seconds) {
    // On the manual clock time jumps at once and due tasks run inside advance(); otherwise the
    // never-true predicate makes the run loop run for the whole span.
    if (UIClock::isManual()) {
        UIClock::advance(seconds);
        return;
    }
    foundation::RunLoop::main().runUntil([] { return false; }, foundation::Seconds(seconds));
}

void TouchInjector::tap(graphics::Point p, double hold) {
    down(0, p);
    wait(hold);
    up(0, p);
}

void TouchInjector::drag(graphics::Point from, graphics::Point to, int steps, double duration, bool lift) {
    dragFingers({{from, to}}, steps, duration, lift);
}

void TouchInjector::dragFingers(const std::vector<std::pair<graphics::Point, graphics::Point>>& paths, int steps,
                                double duration, bool lift) {
    if (steps < 1) steps = 1;
    std::vector<TouchInput> in;
    for (size_t i = 0; i < paths.size(); ++i) in.push_back({static_cast<int>(i), TouchPhase::Began, paths[i].first});
    send(in);
    for (int s = 1; s <= steps; ++s) {
        wait(duration / steps);
        in.clear();
        // With steps 4 the fingers land at 25%, 50%, 75% and 100% of each path, so the last Moved
        // is at the end point.
        const double k = static_cast<double>(s) / steps;
        for (size_t i = 0; i < paths.size(); ++i) {
            const auto& [a, b] = paths[i];
            in.push_back({static_cast<int>(i), TouchPhase::Moved, {a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k}});
        }
        send(in);
    }
    if (!lift) return;
    in.clear();
    for (size_t i = 0; i < paths.size(); ++i) in.push_back({static_cast<int>(i), TouchPhase::Ended, paths[i].second});
    send(in);
}

}  // namespace platform::ui
