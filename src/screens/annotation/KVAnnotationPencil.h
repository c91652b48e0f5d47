#pragma once

#include "platform/graphics/BezierPath.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

typedef struct _cairo cairo_t;

// Turns the touch points of one stroke into smoothed curve segments and paints them into an annotation
// bitmap. Each move makes one cubic segment from the two-thirds point of the previous pair of samples to
// the two-thirds point of the current pair, with the previous sample as its first control point; the
// path holds only that segment, so painting it adds to the ink already there. The stroke ends with a
// quadratic to the last sample. Round caps and joins, the non-zero fill rule.
class KVAnnotationPencil {
public:
    using Point = platform::graphics::Point;
    using Color = platform::graphics::Color;

    static constexpr double kPenWidth = 8.0;
    static constexpr double kEraserWidth = 45.0;

    KVAnnotationPencil();

    bool inDrawing() const { return inDrawing_; }
    double lineWidth() const { return lineWidth_; }
    // The pen width; the path follows at the next drawing-mode or scale change.
    void setLineWidth(double width) { lineWidth_ = width; }
    double eraserWidth() const { return eraserWidth_; }
    const Color& pencilColor() const { return pencilColor_; }
    void setColor(const Color& color) { pencilColor_ = color; }
    const platform::graphics::BezierPath& bezierPath() const { return bezierPath_; }
    Point lastPoint() const { return lastPoint_; }
    Point previousPoint() const { return previousPoint_; }
    // The box around the path being drawn.
    platform::graphics::Rect bounds() const { return bezierPath_.bounds(); }

    // Pen 8 × scale and eraser 45 × scale, each product formed in single precision; the path takes the
    // width of the tool in use.
    void setPenWidthScale(float scale);
    // The eraser clears what it covers (the context's operator becomes clear) at the eraser width; the
    // pen paints over (the operator becomes over) at the pen width.
    void setBlendModeAtContext(cairo_t* context, bool isEraser);

    void startStroke(Point point);
    // A move with no stroke open starts one there (painting nothing visible).
    void continueStroke(Point point);
    // Closes the stroke with a curve to the point. With no stroke open it only empties the path.
    void endStroke(Point point);

    // Paints the path into `context` with its current operator: the (clear) fill, then the stroke in the
    // pencil's colour. With the clear operator both clear what they cover.
    void draw(cairo_t* context) const;

private:
    bool inDrawing_ = false;
    bool erasing_ = false;
    double lineWidth_ = kPenWidth;
    double eraserWidth_ = kEraserWidth;
    platform::graphics::BezierPath bezierPath_;
    Color pencilColor_ = Color::red();
    Point lastPoint_;
    Point previousPoint_;
};
