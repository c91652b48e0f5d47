#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "annotation/KVAnnotationManager.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "screens/annotation/KVAnnotationPencil.h"

typedef struct _cairo_surface cairo_surface_t;

// The base of the annotation layers: a transparent view over the mirrored picture or a slide that keeps
// the ink in an offscreen bitmap (one pixel per point) and shows it. It owns two pencils, one for the
// user's strokes and one for the display's, which paint into the same bitmap with the same colour,
// width and drawing mode, and it carries the pen state both to its pencils and, through the annotation
// engine, to the display. The subclasses add touch handling, coordinate conversion and the enter
// message. Main thread, except where said.
class KVAnnotationView : public platform::ui::View {
public:
    using Point = platform::graphics::Point;
    using Rect = platform::graphics::Rect;
    using Size = platform::graphics::Size;
    using Color = platform::graphics::Color;

    // The display's strokes waiting for the main thread are kept to this many; beyond it a move takes
    // the place of the move before it, and other strokes are dropped until the main thread catches up.
    static constexpr size_t kMaxPendingServerEvents = 1024;

    // A clear layer with a bitmap for the frame's size. Null manager: the shared engine.
    explicit KVAnnotationView(const Rect& frame, std::shared_ptr<KVAnnotationManager> manager = nullptr);
    ~KVAnnotationView() override;

    const std::shared_ptr<KVAnnotationManager>& manager() const { return manager_; }
    KVAnnotationPencil& pencil() { return pencil_; }
    KVAnnotationPencil& serverPencil() { return serverPencil_; }
    // The pen colour last chosen; none before any choice and after the eraser was switched on or off.
    const std::optional<Color>& currentColor() const { return currentColor_; }
    bool inEraserMode() const { return inEraserMode_; }
    // The size the bitmap was made for.
    Size preFrameSize() const { return preFrameSize_; }
    // The bitmap's content, one pixel per point (empty when there is no bitmap).
    platform::graphics::Image bitmapImage() const;
    bool hasBitmap() const { return bitmap_ != nullptr; }

    // --- The user's strokes (view coordinates). Down re-sends the current tool and opens the stroke;
    // move and up paint.
    void drawDownEventAtPoint(Point point);
    void drawMoveEventAtPoint(Point point);
    void drawUpEventAtPoint(Point point);
    // --- The display's strokes, the same without re-sending the tool.
    void drawServerDownEventAtPoint(Point point);
    void drawServerMoveEventAtPoint(Point point);
    void drawServerUpEventAtPoint(Point point);
    void repaint() { setNeedsDisplay(); }

    // Hands the control delegate to the engine, clears the ink and puts the layer on top of `parent`.
    // The subclasses send the enter message first.
    virtual void addToView(platform::ui::View& parent, std::weak_ptr<KVAnnotationControlDelegate> controlDelegate);
    // Sends exit, clears the engine's control delegate, takes the layer off its parent and clears the ink.
    void remove();

    // --- The pen.
    // Re-sends the current tool by UDP: the colour, or eraser "on" when no colour is held.
    void setTheCurrentColor();
    // Leaves the eraser if it is on, gives both pencils the colour and sends it by UDP, then by TCP.
    void setPenColor(const Color& color);
    // Switches the drawing mode of both pencils and tells the display by TCP; forgets the colour.
    void setEraserMode(bool on);
    // Both pencils' width scale. Callable from any thread; applied on the main thread.
    void setPenWidthScale(float scale);
    // Both pencils' pen width.
    void setPenWidth(double width);
    // Both pencils' drawing mode on the bitmap, telling nobody.
    void changePencilColor(bool eraser);

    void draw(cairo_t* cr, const Rect& rect) override;

    // How many of the display's strokes wait for the main thread.
    size_t pendingServerEventCount() const;

protected:
    enum class ServerEvent { Down, Move, Up };
    // Queues one of the display's strokes (any thread) for the server pencil on the main thread, in
    // arrival order. A non-finite point is dropped.
    void postServerEvent(ServerEvent event, Point point);

    void boundsSizeDidChange(const Size& old) override;

private:
    void makeBitmap(Size size);
    void releaseBitmap();
    void clearBitmap();
    void paint(KVAnnotationPencil& pencil);
    void endStroke(KVAnnotationPencil& pencil, Point point);
    void drainServerEvents();

    const std::shared_ptr<KVAnnotationManager> manager_;
    // Views are made on the main thread.
    const std::thread::id mainThread_;
    KVAnnotationPencil pencil_;
    KVAnnotationPencil serverPencil_;
    cairo_surface_t* bitmap_ = nullptr;
    cairo_t* bitmapContext_ = nullptr;
    std::optional<Color> currentColor_;
    Size preFrameSize_;
    bool inEraserMode_ = false;
    // The drawing mode last set on the bitmap; a remade bitmap takes it over.
    bool bitmapErasing_ = false;
    // Nothing was painted since the bitmap was made or cleared: drawing the layer can be skipped.
    bool bitmapBlank_ = true;

    struct PendingEvent {
        ServerEvent event;
        Point point;
    };
    mutable std::mutex pendingMutex_;
    std::deque<PendingEvent> pending_;
    bool drainScheduled_ = false;
};
