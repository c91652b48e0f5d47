#pragma once

#include <atomic>
#include <memory>

#include "annotation/KVAnnotationManager.h"
#include "platform/ui/View.h"

// A transparent view over a slide that draws nothing and sends the finger as laser-pen points of the
// slide; a finger outside the view is sent at the nearest edge.
class KVLaserpenView : public platform::ui::View {
public:
    using Point = platform::graphics::Point;
    using Rect = platform::graphics::Rect;
    using Size = platform::graphics::Size;

    // Null manager: the shared engine.
    explicit KVLaserpenView(const Rect& frame, std::shared_ptr<KVAnnotationManager> manager = nullptr);

    const std::shared_ptr<KVAnnotationManager>& manager() const { return manager_; }
    double pptWidth() const { return pptWidth_.load(); }
    double pptHeight() const { return pptHeight_.load(); }

    // A view point as 0..65535 of the slide.
    Point convertToRemotePointWithPoint(Point point) const;

    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesMoved(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;

protected:
    void boundsSizeDidChange(const Size& old) override;

private:
    void send(uint8_t action, const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event);

    const std::shared_ptr<KVAnnotationManager> manager_;
    std::atomic<double> pptWidth_{0};
    std::atomic<double> pptHeight_{0};
};
