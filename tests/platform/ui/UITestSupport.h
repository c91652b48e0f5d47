/*
 * Prepares each UI test on a freshly reset application with a 1024 × 768 screen at scale 1.0. It
 * also makes one key, visible window and a touch injector bound to that window, both reached
 * through the protected members.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/TouchInjector.h"
#include "platform/ui/UIClock.h"
#include "platform/ui/Window.h"

// A key window of 1024 × 768 points on a manual clock, with an injector for its touches.
class UITest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manual clock is chosen before anything else is made, so any timed work queued during
        // the remaining setup waits for an explicit advance.
        platform::ui::UIClock::useManualClock();
        platform::ui::Application::shared().resetForTesting();
        platform::ui::Application::shared().setScreen({1024, 768}, 1.0);
        window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
        input = std::make_unique<platform::ui::TouchInjector>(window);
    }

    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::TouchInjector> input;
};
