#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "annotation/KVAnnotationManager.h"
#include "mirroring/KVVideoGeometry.h"
#include "mirroring/KVVideoRendering.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/TouchInjector.h"
#include "platform/ui/UIClock.h"
#include "platform/ui/Window.h"
#include "support/SessionTestSupport.h"

namespace annotationtest {

using namespace std::chrono_literals;
using platform::graphics::Color;
using platform::graphics::Image;
using platform::graphics::nearlyEqual;
using platform::graphics::Point;
using platform::graphics::Rect;
using platform::graphics::Size;
using Message = kvtest::FakeDisplay::Message;
using Transport = kvtest::FakeDisplay::Transport;

// The video view's conversions without GL: the picture fitted into a view of `viewSize` points at one
// pixel per point, zoomed and panned as set. Safe from any thread.
class GeometryRendering : public KVVideoRendering {
public:
    GeometryRendering(Size viewSize, Size picture) : viewSize_(viewSize) {
        geometry_.backingWidth = viewSize.width;
        geometry_.backingHeight = viewSize.height;
        setPicture(picture);
    }
    void setPicture(Size picture) {
        std::lock_guard lock(mutex_);
        geometry_.frameWidth = picture.width;
        geometry_.frameHeight = picture.height;
    }

    bool start() override { return true; }
    void stop() override {}
    bool isWorking() const override { return true; }
    double scale() const override {
        std::lock_guard lock(mutex_);
        return geometry_.scale;
    }
    void setScale(double scale) override {
        std::lock_guard lock(mutex_);
        geometry_.scale = scale;
    }
    Point offset() const override {
        std::lock_guard lock(mutex_);
        return geometry_.offset;
    }
    void setOffset(Point offset) override {
        std::lock_guard lock(mutex_);
        geometry_.offset = offset;
    }
    std::shared_ptr<KVVideoRendering> renderingView() const override { return nullptr; }
    void setRenderingView(std::weak_ptr<KVVideoRendering>) override {}
    Point pointInRenderingView(Point pixel) const override {
        std::lock_guard lock(mutex_);
        return geometry_.pointInRenderingView(pixel);
    }
    Point pointInContentFrame(Point viewPoint) const override {
        std::lock_guard lock(mutex_);
        return geometry_.pointInContentFrame(viewPoint);
    }
    bool isInsideContentFrame(Point viewPoint) const override {
        std::lock_guard lock(mutex_);
        return geometry_.isInsideContentFrame(viewPoint);
    }
    double rvscale() const override {
        std::lock_guard lock(mutex_);
        return geometry_.rvscale(viewSize_.width, viewSize_.height);
    }

private:
    const Size viewSize_;
    mutable std::mutex mutex_;
    KVVideoGeometry geometry_;
};

class RecordingControlDelegate : public KVAnnotationControlDelegate {
public:
    void didReceivedRemoteAnnotationState(bool) override {}
};

// The app's link connected to a fake display, the annotation engine on it, and a key window of
// 1024 × 768 points at scale 1 on a manual clock, with an injector for its touches.
class AnnotationTest : public sessiontest::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        platform::ui::UIClock::useManualClock();
        platform::ui::Application::shared().resetForTesting();
        platform::ui::Application::shared().setScreen({1024, 768}, 1.0);
        window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
        input = std::make_unique<platform::ui::TouchInjector>(window);
        manager = KVAnnotationManager::create(app->nodeManager);
    }
    void TearDown() override {
        input.reset();
        window.reset();
        SessionTest::TearDown();
    }

    void setResolution(Size size) {
        app->nodeManager->connectedNode()->setResolution({size.width, size.height});
    }

    // The points the app sent (action, x, y), from the `from`-th on, once at least `count` came.
    struct SentPoint {
        uint8_t action;
        uint16_t x, y;
        bool operator==(const SentPoint&) const = default;
    };
    std::vector<SentPoint> sentPoints(size_t count, size_t from = 0) {
        auto messages = engines->waitFor(kvtest::FakeDisplayEngines::isPoint, count);
        std::vector<SentPoint> out;
        for (size_t i = from; i < messages.size(); ++i) {
            const auto body = messages[i].body();
            out.push_back({body[0], static_cast<uint16_t>(body[1] << 8 | body[2]),
                           static_cast<uint16_t>(body[3] << 8 | body[4])});
        }
        return out;
    }
    // The points match, each coordinate within `tolerance` (the picture's edges come back from the
    // renderer's conversions with rounding errors of a fraction of a pixel).
    static void expectPoints(const std::vector<SentPoint>& got, const std::vector<SentPoint>& expected,
                             int tolerance = 1) {
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].action, expected[i].action) << "point " << i;
            EXPECT_NEAR(got[i].x, expected[i].x, tolerance) << "point " << i;
            EXPECT_NEAR(got[i].y, expected[i].y, tolerance) << "point " << i;
        }
    }
    size_t sentPointCount() { return engines->matching(kvtest::FakeDisplayEngines::isPoint).size(); }

    // Category 6 messages from the `from`-th on, once at least `count` came, as "udp {...}" texts in the
    // order the display received them.
    std::vector<std::string> penMessages(size_t count, size_t from = 0) {
        auto messages = engines->waitFor([](const Message& m) { return kvtest::FakeDisplayEngines::isCategory(m, 6); },
                                         count);
        std::vector<std::string> out;
        for (size_t i = from; i < messages.size(); ++i)
            out.push_back((messages[i].transport == Transport::udp ? "udp " : "tcp ") +
                          messages[i].json->dump());
        return out;
    }
    size_t penMessageCount() {
        return engines->matching([](const Message& m) { return kvtest::FakeDisplayEngines::isCategory(m, 6); }).size();
    }

    // Runs the main loop until the predicate holds.
    static bool runUntil(const std::function<bool()>& predicate, std::chrono::duration<double> timeout = 10s) {
        return platform::foundation::RunLoop::main().runUntil(predicate, timeout);
    }

    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::TouchInjector> input;
    std::shared_ptr<KVAnnotationManager> manager;
};

// --- Ink in a bitmap.

inline uint8_t alphaAt(const Image& img, double x, double y) {
    return img.pixel(static_cast<int>(x), static_cast<int>(y))[3];
}

// The box around every pixel with any ink; null when there is none.
inline Rect inkBounds(const Image& img) {
    int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y)[3] != 0) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0) return Rect::null();
    return Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

inline bool hasInk(const Image& img) { return !inkBounds(img).isNull(); }

// Where a test writes a picture to look at: $KAVELIN_RENDER_DIR when set, else the temporary folder.
inline std::string picturePath(const std::string& name) {
    const char* dir = std::getenv("KAVELIN_RENDER_DIR");
    const std::filesystem::path base = dir && *dir ? dir : std::filesystem::temp_directory_path();
    return (base / (name + "-" + std::to_string(::getpid()) + ".png")).string();
}

}  // namespace annotationtest
