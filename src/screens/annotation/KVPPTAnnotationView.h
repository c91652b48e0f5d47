#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "annotation/KVAnnotationManager.h"
#include "screens/annotation/KVAnnotationView.h"

// The annotation layer over a slide image: the whole layer is the slide. It draws where the finger goes
// and sends slide-pen points of the slide (kept inside it), and draws the display's own strokes.
class KVPPTAnnotationView : public KVAnnotationView, public KVAnnotationEventDelegate {
public:
    // Null manager: the shared engine.
    static std::shared_ptr<KVPPTAnnotationView> create(const Rect& frame,
                                                       std::shared_ptr<KVAnnotationManager> manager = nullptr);
    explicit KVPPTAnnotationView(const Rect& frame, std::shared_ptr<KVAnnotationManager> manager = nullptr);

    // The slide's size in points: the layer's own size. Readable from any thread.
    double pptWidth() const { return pptWidth_.load(); }
    double pptHeight() const { return pptHeight_.load(); }

    // A layer point as 0..65535 of the slide, confined to the slide first.
    Point convertToRemotePointWithPoint(Point point) const;
    // A point of the slide (0..65535) back to the layer.
    Point convertToLocalPointWithPointX(uint16_t x, uint16_t y) const;

    // Takes the display's strokes and enters annotation over a slide before the base's add.
    void addToView(platform::ui::View& parent, std::weak_ptr<KVAnnotationControlDelegate> controlDelegate) override;

    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesMoved(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;

    // The display's strokes (transport queue): converted there, drawn on the main thread. While the
    // slide has no size they are not drawn.
    void didRemoteAnnotationDownWithPointX(uint16_t x, uint16_t y) override;
    void didRemoteAnnotationMoveWithPointX(uint16_t x, uint16_t y) override;
    void didRemoteAnnotationUpWithPointX(uint16_t x, uint16_t y) override;

protected:
    void boundsSizeDidChange(const Size& old) override;

private:
    void endStroke(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event);
    void postRemotePoint(ServerEvent event, uint16_t x, uint16_t y);

    std::atomic<double> pptWidth_{0};
    std::atomic<double> pptHeight_{0};
};
