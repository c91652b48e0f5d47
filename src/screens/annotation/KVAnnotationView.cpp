#include "screens/annotation/KVAnnotationView.h"

#include <cairo.h>

#include <cmath>
#include <utility>

#include "link/KVTransportService.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Window.h"

using platform::foundation::RunLoop;

namespace {

constexpr int kMaxBitmapSide = 32767;  // Cairo's image surface limit

}  // namespace

KVAnnotationView::KVAnnotationView(const Rect& frame, std::shared_ptr<KVAnnotationManager> manager)
    : View(frame),
      manager_(manager ? std::move(manager) : KVAnnotationManager::sharedInstance().shared_from_this()),
      mainThread_(std::this_thread::get_id()) {
    setBackgroundColor(Color::clear());
    preFrameSize_ = bounds().size;
    makeBitmap(preFrameSize_);
}

KVAnnotationView::~KVAnnotationView() { releaseBitmap(); }

// ---------------------------------------------------------------------------------------------------------
// The bitmap

void KVAnnotationView::makeBitmap(Size size) {
    releaseBitmap();
    // One pixel per point, whatever the screen's scale; the sizes are cut toward zero.
    const double w = std::trunc(size.width), h = std::trunc(size.height);
    if (!(w > 0 && h > 0 && w <= kMaxBitmapSide && h <= kMaxBitmapSide)) return;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    bitmap_ = surface;
    bitmapContext_ = cairo_create(surface);
    bitmapBlank_ = true;
    cairo_set_antialias(bitmapContext_, CAIRO_ANTIALIAS_DEFAULT);
    // The tool in use goes on with the new bitmap: an eraser stays an eraser.
    cairo_set_operator(bitmapContext_, bitmapErasing_ ? CAIRO_OPERATOR_CLEAR : CAIRO_OPERATOR_OVER);
}

void KVAnnotationView::releaseBitmap() {
    if (bitmapContext_) cairo_destroy(bitmapContext_);
    if (bitmap_) cairo_surface_destroy(bitmap_);
    bitmapContext_ = nullptr;
    bitmap_ = nullptr;
}

void KVAnnotationView::clearBitmap() {
    if (!bitmapContext_) return;
    cairo_save(bitmapContext_);
    cairo_set_operator(bitmapContext_, CAIRO_OPERATOR_CLEAR);
    cairo_paint(bitmapContext_);
    cairo_restore(bitmapContext_);
    bitmapBlank_ = true;
}

platform::graphics::Image KVAnnotationView::bitmapImage() const {
    if (!bitmap_) return {};
    auto image = platform::graphics::Image::fromSurface(bitmap_);
    return image ? std::move(*image) : platform::graphics::Image();
}

void KVAnnotationView::boundsSizeDidChange(const Size& old) {
    View::boundsSizeDidChange(old);
    // Compared before cutting to whole pixels: any change of size makes a new, clear bitmap.
    const Size size = bounds().size;
    if (size == preFrameSize_) return;
    makeBitmap(size);
    preFrameSize_ = size;
}

void KVAnnotationView::draw(cairo_t* cr, const Rect&) {
    // A layer without ink shows nothing; over a playing video it is redrawn with every picture.
    if (!bitmap_ || bitmapBlank_) return;
    // Painted straight from the bitmap's own surface, one pixel per point: nothing is copied per stroke.
    cairo_surface_flush(bitmap_);
    cairo_set_source_surface(cr, bitmap_, 0, 0);
    cairo_paint(cr);
}

// ---------------------------------------------------------------------------------------------------------
// Strokes

void KVAnnotationView::paint(KVAnnotationPencil& pencil) {
    if (!bitmapContext_) return;
    pencil.draw(bitmapContext_);
    // Only the pen adds ink; the eraser on a blank bitmap leaves it blank.
    if (!bitmapErasing_) bitmapBlank_ = false;
    // Only what the segment covers is drawn again: a finger move costs its own few points, not the
    // whole layer. The box around the path holds its control points, so it holds the curve.
    const Rect segment = pencil.bounds();
    auto* shownIn = window();
    if (!shownIn || segment.isNull()) {
        repaint();
        return;
    }
    const double reach = pencil.bezierPath().lineWidth() / 2 + 2;  // the stroke's half width, antialiasing
    shownIn->noteNeedsDisplay(convertRectTo(segment.insetBy(-reach, -reach), nullptr));
}

void KVAnnotationView::drawDownEventAtPoint(Point point) {
    setTheCurrentColor();
    pencil_.startStroke(point);
}

void KVAnnotationView::drawMoveEventAtPoint(Point point) {
    pencil_.continueStroke(point);
    paint(pencil_);
}

void KVAnnotationView::drawUpEventAtPoint(Point point) {
    endStroke(pencil_, point);
}

void KVAnnotationView::drawServerDownEventAtPoint(Point point) { serverPencil_.startStroke(point); }

void KVAnnotationView::drawServerMoveEventAtPoint(Point point) {
    serverPencil_.continueStroke(point);
    paint(serverPencil_);
}

void KVAnnotationView::drawServerUpEventAtPoint(Point point) {
    endStroke(serverPencil_, point);
}

void KVAnnotationView::endStroke(KVAnnotationPencil& pencil, Point point) {
    // An up with no stroke open draws nothing.
    const bool open = pencil.inDrawing();
    pencil.endStroke(point);
    if (open) paint(pencil);
}

void KVAnnotationView::postServerEvent(ServerEvent event, Point point) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return;
    bool schedule = false;
    {
        std::lock_guard lock(pendingMutex_);
        if (pending_.size() < kMaxPendingServerEvents) {
            pending_.push_back({event, point});
        } else if (pending_.back().event == ServerEvent::Move) {
            // A flood: the main thread is behind. The last waiting move gives way to the newest stroke,
            // so strokes keep their shape and memory stays bounded.
            pending_.back() = {event, point};
        }
        schedule = !std::exchange(drainScheduled_, true);
    }
    if (!schedule) return;
    std::weak_ptr<View> weak = weak_from_this();
    RunLoop::main().async([weak] {
        if (auto self = std::static_pointer_cast<KVAnnotationView>(weak.lock())) self->drainServerEvents();
    });
}

void KVAnnotationView::drainServerEvents() {
    std::deque<PendingEvent> events;
    {
        std::lock_guard lock(pendingMutex_);
        events.swap(pending_);
        drainScheduled_ = false;
    }
    for (const PendingEvent& e : events) {
        switch (e.event) {
        case ServerEvent::Down: drawServerDownEventAtPoint(e.point); break;
        case ServerEvent::Move: drawServerMoveEventAtPoint(e.point); break;
        case ServerEvent::Up: drawServerUpEventAtPoint(e.point); break;
        }
    }
}

size_t KVAnnotationView::pendingServerEventCount() const {
    std::lock_guard lock(pendingMutex_);
    return pending_.size();
}

// ---------------------------------------------------------------------------------------------------------
// Adding and removing

void KVAnnotationView::addToView(platform::ui::View& parent,
                                 std::weak_ptr<KVAnnotationControlDelegate> controlDelegate) {
    manager_->setControlDelegate(std::move(controlDelegate));
    clearBitmap();
    repaint();
    parent.addSubview(shared_from_this());
}

void KVAnnotationView::remove() {
    manager_->sendExitAnnotationMessage();
    manager_->setControlDelegate({});
    removeFromSuperview();
    clearBitmap();
    repaint();
}

// ---------------------------------------------------------------------------------------------------------
// The pen

void KVAnnotationView::setTheCurrentColor() {
    if (currentColor_) {
        manager_->sendSetPenColorMessageWithRed(currentColor_->r() * 255, currentColor_->g() * 255,
                                                currentColor_->b() * 255, KVViaUDP);
    } else {
        manager_->sendSetEraserModeMessage(true, KVViaUDP);
    }
}

void KVAnnotationView::setPenColor(const Color& color) {
    if (inEraserMode_) setEraserMode(false);
    pencil_.setColor(color);
    serverPencil_.setColor(color);
    const double red = color.r() * 255, green = color.g() * 255, blue = color.b() * 255;
    KVLog("red:%f, green:%f, blue:%f", red, green, blue);
    manager_->sendSetPenColorMessageWithRed(red, green, blue, KVViaUDP);
    manager_->sendSetPenColorMessageWithRed(red, green, blue, KVViaTCP);
    currentColor_ = color;
}

void KVAnnotationView::setEraserMode(bool on) {
    changePencilColor(on);
    manager_->sendSetEraserModeMessage(on, KVViaTCP);
    currentColor_.reset();
    inEraserMode_ = on;
}

void KVAnnotationView::setPenWidthScale(float scale) {
    if (std::this_thread::get_id() != mainThread_) {
        // The pencils belong to the main thread, where they paint.
        std::weak_ptr<View> weak = weak_from_this();
        RunLoop::main().async([weak, scale] {
            if (auto self = std::static_pointer_cast<KVAnnotationView>(weak.lock())) self->setPenWidthScale(scale);
        });
        return;
    }
    pencil_.setPenWidthScale(scale);
    serverPencil_.setPenWidthScale(scale);
}

void KVAnnotationView::setPenWidth(double width) {
    pencil_.setLineWidth(width);
    serverPencil_.setLineWidth(width);
}

void KVAnnotationView::changePencilColor(bool eraser) {
    pencil_.setBlendModeAtContext(bitmapContext_, eraser);
    serverPencil_.setBlendModeAtContext(bitmapContext_, eraser);
    bitmapErasing_ = eraser;
}
