#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ScreensTestSupport.h"
#include "../StandInScreens.h"
#include "annotation/KVAnnotationManager.h"
#include "input/KVHIDManager.h"
#include "media/KVAssetsHelper.h"
#include "media/KVFileInfoStore.h"
#include "menu/KVControlMenu.h"
#include "mirroring/KVMirroringManager.h"
#include "mirroring/KVMirroringService.h"
#include "mirroring/KVMirroringView.h"
#include "mirroring/KVVideoDecoder.h"
#include "mirroring/KVVideoRenderer.h"
#include "platform/gl/GLSurface.h"
#include "platform/photos/FolderPhotoLibrary.h"
#include "screens/annotation/KVLocalAnnotationView.h"
#include "screens/mirroring/KVMirroringViewController.h"
#include "support/FakeDisplayEngines.h"
#include "support/FakeDisplayMirroring.h"
#include "support/StreamGenerator.h"

#define SKIP_WITHOUT_GL()                                                                                   \
    do {                                                                                                    \
        std::string why;                                                                                    \
        if (!platform::gl::GLSurface::isAvailable(&why)) GTEST_SKIP() << "OpenGL ES 2.0 is not available: " << why; \
    } while (0)

namespace mirroringscreen {

using namespace std::chrono_literals;
using Bytes = kvtest::FakeDisplay::Bytes;
using Message = kvtest::FakeDisplay::Message;

// The display's screen: the four quarters and a square that moves across them.
inline kvtest::StreamGenerator::Options screenPicture(int width, int height, int frames = 3) {
    kvtest::StreamGenerator::Options options;
    options.width = width;
    options.height = height;
    options.frames = frames;
    options.boxSize = width / 10;
    options.step = width / 40;
    return options;
}

// A clip of the display's screen; the sizes change mid-stream when clips are joined.
inline kvtest::StreamGenerator::Clip makeClip(int width, int height, int frames = 3) {
    std::string error;
    auto clip = kvtest::StreamGenerator(screenPicture(width, height, frames)).generate(&error);
    EXPECT_TRUE(clip) << error;
    return clip.value_or(kvtest::StreamGenerator::Clip{});
}

// The NAL units the listener cuts from a clip: one per start code (the delimiter the display sends
// after the clip ends the last one).
inline uint64_t unitsIn(const kvtest::StreamGenerator::Clip& clip) {
    const std::array<uint8_t, 3> startCode{0, 0, 1};
    uint64_t units = 0;
    for (auto at = clip.bytes.begin();
         (at = std::search(at, clip.bytes.end(), startCode.begin(), startCode.end())) != clip.bytes.end(); ++at)
        ++units;
    return units;
}

// Clips one after the other on one connection: each begins with its own parameter sets.
inline kvtest::StreamGenerator::Clip join(const std::vector<kvtest::StreamGenerator::Clip>& clips) {
    kvtest::StreamGenerator::Clip out;
    for (const auto& clip : clips) {
        const size_t base = out.bytes.size();
        out.bytes.insert(out.bytes.end(), clip.bytes.begin(), clip.bytes.end());
        for (size_t end : clip.frameEnds) out.frameEnds.push_back(base + end);
        out.width = clip.width;
        out.height = clip.height;
    }
    return out;
}

// The remote-desktop screen over a launcher stand-in in the app's navigation controller, with a
// mirroring pipeline, an input manager, an annotation engine, a control menu and an album of the
// test's own; the fake display answers the size request and streams a clip. The listener reads a clock
// the test moves and its watchdog ticks only when the test says, so stalls are played out exactly.
class MirroringScreenTest : public screentest::ScreensTest {
protected:
    static constexpr double kStallThreshold = 3;

    void TearDown() override {
        nav.reset();
        screen.reset();
        if (menu) menu->removeAndClearItems(true);
        if (manager) {
            manager->stopMirroringAndServices();
            manager->sequenceQueue().sync([] {});
        }
        // The display's thread hands what it receives (the stop just sent) to the parts below: it ends
        // before they go.
        display.stop();
        fake.reset();
        engines.reset();
        // The registry holds the engines, which hold the node manager, which holds the registry.
        for (unsigned category : {2u, 3u, 6u, 8u}) handler->unregisterActionHandlerForCategory(category);
        manager.reset();
        ScreensTest::TearDown();
    }

    // The pipeline and the display's stream (`screenSize` is what the display answers for its size).
    void build(kvtest::StreamGenerator::Clip clip, platform::graphics::Size screenSize = {1920, 1080}, double fps = 0) {
        build(screenSize, fps, [&](const kvtest::AppEndpoint& endpoint, Stream::Options options) {
            return std::make_unique<Stream>(display, endpoint, std::move(clip), options);
        });
    }
    // The same with a display that streams what `source` makes (StreamSource::live: until the test stops it).
    void build(kvtest::StreamSource::Factory source, platform::graphics::Size screenSize, double fps) {
        build(screenSize, fps, [&](const kvtest::AppEndpoint& endpoint, Stream::Options options) {
            return std::make_unique<Stream>(display, endpoint, std::move(source), options);
        });
    }
    using Stream = kvtest::FakeDisplayMirroring;
    using MakeDisplayStream = std::function<std::unique_ptr<Stream>(const kvtest::AppEndpoint&, Stream::Options)>;
    void build(platform::graphics::Size screenSize, double fps, const MakeDisplayStream& makeStream) {
        KVMirroringConfig config;
        config.videoParamsTimeout = 5s;
        config.watchdogInterval = 3600s;  // ticks come from tick()
        config.stallThreshold = std::chrono::duration<double>(kStallThreshold);
        decoder = KVVideoDecoder::create(config);
        renderer = KVVideoRenderer::create(config);
        service = KVMirroringService::create(0, config, {.now = [this] { return clock.load(); }, .center = &center});
        manager = KVMirroringManager::create(
            nodeManager, config, {.decoder = decoder, .renderer = renderer, .service = service, .center = &center});
        kvtest::FakeDisplayMirroring::Options options;
        options.width = static_cast<int>(screenSize.width);
        options.height = static_cast<int>(screenSize.height);
        options.streamPortSource = [weak = std::weak_ptr<KVMirroringService>(service)]() -> uint16_t {
            auto listener = weak.lock();
            return listener ? listener->boundPort() : 0;
        };
        options.fps = fps;
        const kvtest::AppEndpoint endpoint{"127.0.0.1", transport->boundUdpPort(), transport->boundTcpPort()};
        fake = makeStream(endpoint, std::move(options));
        engines = std::make_unique<kvtest::FakeDisplayEngines>(display, endpoint);
        hid = KVHIDManager::create(nodeManager);
        annotation = KVAnnotationManager::create(nodeManager);
        menu = KVControlMenu::create();
        library = platform::photos::FolderPhotoLibrary::create(home.path() / "Pictures", center);
        album = KVFileInfoStore::create(KVAssetsHelper::create(library, center));
    }

    // list → launcher → remote desktop on the key window.
    void open(bool annotationMode = false) {
        openLauncher();
        showMirroring(annotationMode);
    }
    // list → launcher on the key window, the display connected.
    void openLauncher() {
        registerStoryboard();
        board.registerScreen("KVNodeListViewController", [] { return std::make_unique<standin::Screen>("list"); });
        standin::registerStandIn<standin::Launcher>(board, "KVMainLauncherViewController",
                                                    "KVMainLauncherViewController");
        board.registerScreen("KVMirroringViewController", [this] {
            return std::make_unique<KVMirroringViewController>(
                env, KVMirroringScreenCollaborators{manager, hid, menu, annotation, album});
        });
        nav = std::dynamic_pointer_cast<KVNavigationController>(board.instantiateInitial());
        ASSERT_TRUE(nav);
        window->setRootViewController(nav);
        nodeManager->setConnectedNode(std::make_shared<KVNode>("Display", "DISPLAY-UID", display.bindAddress()));
        nav->naviToMainLauncherView();
        advance(platform::ui::kTransitionDuration);
    }
    void showMirroring(bool annotationMode = false) {
        nav->naviToMirroringViewInAnnotationMode(annotationMode);
        advance(platform::ui::kTransitionDuration);
        screen = std::dynamic_pointer_cast<KVMirroringViewController>(nav->topViewController());
        ASSERT_TRUE(screen);
    }

    // Waits until `count` pictures have been drawn and the first data took the mask off.
    // Pictures the view has been given: drawn, the same as the one shown (not drawn again), or passed
    // over by the renderer for a newer one.
    uint64_t picturesHandled() const {
        const auto& view = screen->mirroringView();
        return view->drawnFrameCount() + view->unchangedFrameCount() + renderer->skippedFrameCount();
    }
    bool waitForPictures(uint64_t count) {
        return waitFor([&] { return picturesHandled() >= count && !screen->maskHud(); }, 30s);
    }

    // One watchdog tick at `seconds` of the test's clock; waits until what it started has run.
    void tickAt(double seconds) {
        clock = seconds;
        service->checkDataStreamStatus();
        manager->sequenceQueue().sync([] {});
        platform::foundation::RunLoop::main().drain();
    }

    // The point of the window over a pixel of the display's picture.
    platform::graphics::Point onPicture(double x, double y) const {
        const auto video = screen->mirroringView();
        return video->convertPointTo(video->pointInRenderingView({x, y}), nullptr);
    }

    // The user chooses a row of the menu (a toggle row is marked first, as a tap does).
    void chooseRow(int64_t row) { menu->didSelectRow(*menu->menuListView(), platform::ui::IndexPath{0, row}); }

    void mark() { from = display.messageCount(); }
    // The messages since the mark that the predicate accepts, once there are `count` of them.
    std::vector<Message> since(const std::function<bool(const Message&)>& predicate, size_t count) {
        std::vector<Message> found;
        waitFor([&] {
            found.clear();
            const auto all = display.messages();
            for (size_t i = from; i < all.size(); ++i)
                if (predicate(all[i])) found.push_back(all[i]);
            return found.size() >= count;
        });
        return found;
    }
    // The touch and key bytes (after the envelope byte) since the mark, once there are `count`.
    std::vector<Bytes> inputBodies(size_t count) {
        std::vector<Bytes> out;
        for (const auto& m : since(kvtest::FakeDisplayEngines::isInput, count)) out.push_back(m.body());
        EXPECT_EQ(out.size(), count);
        return out;
    }
    // A touch command with its point, as the display reads it.
    static Bytes touch(uint8_t command, uint16_t x, uint16_t y) {
        return {command, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y >> 8),
                static_cast<uint8_t>(y & 0xFF)};
    }

    // Sends a report from the display and waits until the app has handled it and the main queue ran.
    void deliver(const std::function<bool()>& send) {
        std::atomic<bool> received{false};
        auto observer = center.addObserver(KVProtocolHandlerDidReceiveActionNotification,
                                           [&](const platform::foundation::Notification&) { received = true; });
        ASSERT_TRUE(send());
        ASSERT_TRUE(waitFor([&] { return received.load(); }));
        platform::foundation::RunLoop::main().drain();
    }

    std::atomic<double> clock{1000};
    std::shared_ptr<KVVideoDecoder> decoder;
    std::shared_ptr<KVVideoRenderer> renderer;
    std::shared_ptr<KVMirroringService> service;
    std::shared_ptr<KVMirroringManager> manager;
    std::unique_ptr<kvtest::FakeDisplayMirroring> fake;
    std::unique_ptr<kvtest::FakeDisplayEngines> engines;
    std::shared_ptr<KVHIDManager> hid;
    std::shared_ptr<KVAnnotationManager> annotation;
    std::shared_ptr<KVControlMenu> menu;
    std::shared_ptr<platform::photos::FolderPhotoLibrary> library;
    std::shared_ptr<KVFileInfoStore> album;
    std::shared_ptr<KVNavigationController> nav;
    std::shared_ptr<KVMirroringViewController> screen;
    size_t from = 0;
};

}  // namespace mirroringscreen
