#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/SessionTestSupport.h"
#include "mirroring/KVMirroringManager.h"
#include "mirroring/KVMirroringService.h"
#include "mirroring/KVVideoDecoder.h"
#include "mirroring/KVVideoRenderer.h"
#include "support/FakeDisplay.h"
#include "support/FakeDisplayMirroring.h"
#include "support/StreamGenerator.h"
#include "support/StreamSource.h"

// The mirroring pipeline of the test's own (decoder, renderer, listener and manager) on the app's link
// connected to a fake display, whose mirroring side streams a generated clip.
namespace mirroringtest {

using namespace std::chrono_literals;

inline KVMirroringConfig fastConfig() {
    KVMirroringConfig config;
    config.videoParamsTimeout = 5s;
    config.watchdogInterval = 0.05s;
    config.stallThreshold = 0.3s;
    return config;
}

inline kvtest::StreamGenerator::Clip makeClip(kvtest::StreamGenerator::Options options) {
    std::string error;
    auto clip = kvtest::StreamGenerator(options).generate(&error);
    EXPECT_TRUE(clip) << error;
    return clip.value_or(kvtest::StreamGenerator::Clip{});
}

// What the mirroring screen gives the prepare: once the service is ready, start the stages in its order.
inline KVMirroringManager::PrepareCompletion startStagesWhenReady(std::weak_ptr<KVMirroringManager> weak,
                                                                  std::function<void(bool)> observe = {}) {
    return [weak, observe = std::move(observe)](bool ready) {
        if (observe) observe(ready);
        auto m = weak.lock();
        if (!m || !ready) return;
        m->startRendering();
        m->startDecoding();
        m->startService();
        m->startMirroring();
    };
}

class MirroringTest : public ::testing::Test {
protected:
    // Builds the pipeline; the display answers the size request with `screen` (or not at all).
    void build(kvtest::StreamGenerator::Clip clip, std::optional<platform::graphics::Size> screen,
               KVMirroringConfig config = fastConfig(), double fps = 0) {
        build(std::move(clip), {}, screen, config, fps);
    }
    // The same with a display that streams what `source` makes, a fresh source for each connection.
    void build(kvtest::StreamSource::Factory source, std::optional<platform::graphics::Size> screen,
               KVMirroringConfig config = fastConfig()) {
        build({}, std::move(source), screen, config, 0);
    }

private:
    void build(kvtest::StreamGenerator::Clip clip, kvtest::StreamSource::Factory source,
               std::optional<platform::graphics::Size> screen, KVMirroringConfig config, double fps) {
        ASSERT_TRUE(display.start());
        app = std::make_unique<sessiontest::ConnectedApp>(display, adjustLink);
        decoder = KVVideoDecoder::create(config);
        renderer = KVVideoRenderer::create(config);
        // The stream port is the system's choice at each start (a port picked free beforehand could be
        // taken by another test before the listener binds it); the display asks for it when it connects.
        service = KVMirroringService::create(0, config, {.center = &app->center});
        manager = KVMirroringManager::create(
            app->nodeManager, config,
            {.decoder = decoder, .renderer = renderer, .service = service, .center = &app->center});
        kvtest::FakeDisplayMirroring::Options options;
        options.width = screen ? static_cast<int>(screen->width) : 0;
        options.height = screen ? static_cast<int>(screen->height) : 0;
        options.answersSize = screen.has_value();
        options.streamPortSource = [weak = std::weak_ptr<KVMirroringService>(service)]() -> uint16_t {
            auto listener = weak.lock();
            return listener ? listener->boundPort() : 0;
        };
        options.fps = fps;
        if (source) {
            fake = std::make_unique<kvtest::FakeDisplayMirroring>(display, app->endpoint(), std::move(source), options);
        } else {
            fake = std::make_unique<kvtest::FakeDisplayMirroring>(display, app->endpoint(), std::move(clip), options);
        }
    }

protected:

    void TearDown() override {
        if (manager) {
            manager->stopMirroringAndServices();
            drain();
        }
        display.stop();
        fake.reset();
        manager.reset();
        app.reset();
    }

    // Prepare, then start the stages in the order the mirroring screen does, once the service is ready.
    void prepareAndStart() {
        manager->prepareServiceWithCompletionBlock(startStagesWhenReady(manager, [this](bool ready) {
            preparedResults.fetch_add(1);
            if (ready) readyResults.fetch_add(1);
        }));
    }

    // Waits until the sequences queued so far have run.
    void drain() { manager->sequenceQueue().sync([] {}); }

    bool runUntil(const std::function<bool()>& predicate, std::chrono::duration<double> timeout = 20s) {
        return platform::foundation::RunLoop::main().runUntil(predicate, timeout);
    }

    kvtest::FakeDisplay display;
    std::function<void(KVLinkConfig&)> adjustLink;  // set before build()
    std::unique_ptr<sessiontest::ConnectedApp> app;
    std::shared_ptr<KVVideoDecoder> decoder;
    std::shared_ptr<KVVideoRenderer> renderer;
    std::shared_ptr<KVMirroringService> service;
    std::shared_ptr<KVMirroringManager> manager;
    std::unique_ptr<kvtest::FakeDisplayMirroring> fake;
    std::atomic<int> preparedResults{0};
    std::atomic<int> readyResults{0};
};

}  // namespace mirroringtest
