/*
 * Keeps the state of one stroke between calls: whether it is open, the end of the last segment
 * drawn and the latest raw sample. Callers paint after each move and after the end, because draw()
 * paints only what the path holds at that moment. The width follows the tool through erasing_,
 * which only setBlendModeAtContext sets.
 */
#include "screens/annotation/KVAnnotationPencil.h"

#include <cairo.h>

#include "platform/graphics/ImageContext.h"

using platform::graphics::LineCap;
using platform::graphics::LineJoin;

namespace {

// The segment's points are kept in single precision, as the touch points they come from are.
KVAnnotationPencil::Point singlePrecision(double x, double y) {
    return {static_cast<double>(static_cast<float>(x)), static_cast<double>(static_cast<float>(y))};
}

}  // namespace

KVAnnotationPencil::KVAnnotationPencil() {
    bezierPath_.setUsesEvenOddFillRule(false);
    bezierPath_.setLineJoinStyle(LineJoin::Round);
    bezierPath_.setLineCapStyle(LineCap::Round);
    bezierPath_.setLineWidth(lineWidth_);
}

void KVAnnotationPencil::setPenWidthScale(float scale) {
    // Example: scale 2 gives a pen of 16 and an eraser of 90.
    lineWidth_ = static_cast<float>(scale * static_cast<float>(kPenWidth));
    eraserWidth_ = static_cast<float>(scale * static_cast<float>(kEraserWidth));
    bezierPath_.setLineWidth(erasing_ ? eraserWidth_ : lineWidth_);
}

void KVAnnotationPencil::setBlendModeAtContext(cairo_t* context, bool isEraser) {
    erasing_ = isEraser;
    // With a null context only the width and the mode flag change.
    if (context) cairo_set_operator(context, isEraser ? CAIRO_OPERATOR_CLEAR : CAIRO_OPERATOR_OVER);
    bezierPath_.setLineWidth(isEraser ? eraserWidth_ : lineWidth_);
}

void KVAnnotationPencil::startStroke(Point point) {
    bezierPath_.removeAllPoints();
    bezierPath_.moveToPoint(point);
    lastPoint_ = previousPoint_ = point;
    inDrawing_ = true;
}

void KVAnnotationPencil::continueStroke(Point point) {
    if (!inDrawing_) {
        startStroke(point);
        return;
    }
    const Point q = previousPoint_;
    // Example: previous sample (0,0) and new point (3,6) give an end of (2,4) and a one-third
    // control of (1,2).
    const Point end = singlePrecision((q.x + 2 * point.x) / 3, (q.y + 2 * point.y) / 3);
    const Point control = singlePrecision((2 * q.x + point.x) / 3, (2 * q.y + point.y) / 3);
    // Only the new segment is kept, because the earlier ones are already painted into the bitmap.
    bezierPath_.removeAllPoints();
    bezierPath_.moveToPoint(lastPoint_);
    bezierPath_.addCurveToPoint(end, q, control);
    lastPoint_ = end;
    previousPoint_ = point;
}

void KVAnnotationPencil::endStroke(Point point) {
    if (!inDrawing_) {
        // Nothing to close. The path is emptied, so that what was painted before is not painted again
        // and ups that keep coming cannot make it grow.
        bezierPath_.removeAllPoints();
        return;
    }
    // The path is not emptied first, so painting after the end draws the last cubic again together
    // with this quadratic.
    bezierPath_.addQuadCurveToPoint(point, previousPoint_);
    inDrawing_ = false;
}

void KVAnnotationPencil::draw(cairo_t* context) const {
    if (!context) return;
    // The source is fully transparent, so with the over operator the fill leaves the bitmap
    // unchanged.
    cairo_set_source_rgba(context, 0, 0, 0, 0);
    bezierPath_.fill(context);
    platform::graphics::setSourceColor(context, pencilColor_);
    bezierPath_.stroke(context);
}
