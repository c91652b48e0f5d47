/*
 * Reloads the table, then shifts each visible cell one table width to the right and animates it
 * back. Cells go in the order indexPathsForVisibleRows returns, and each start is delayed one more
 * stagger.
 */
#include "platform/ui/TableReloadAnimation.h"

namespace platform::ui {

void reloadDataWithSlideAnimation(TableView& table, double stagger, double duration) {
    table.reloadData();
    const double width = table.bounds().size.width;
    double delay = 0;
    for (const IndexPath& ip : table.indexPathsForVisibleRows()) {
        auto cell = table.cellForRow(ip);
        if (!cell) continue;
        // Set without animation, so only the slide back is animated.
        View::performWithoutAnimation([&] { cell->setTransform(AffineTransform::translation(width, 0)); });
        View::animate(duration, delay, {AnimationCurve::EaseOut, true},
                      [&] { cell->setTransform(AffineTransform::identity()); });
        delay += stagger;
    }
}

}  // namespace platform::ui
