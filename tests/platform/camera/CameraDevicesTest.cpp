/*
 * Checks how capture devices are found from a setting text and a folder, which device is the
 * default, and how the camera authorization status is set, answered and read from the environment.
 * The device list and the status are process-wide, so each test puts back the test list, the
 * status and the environment variable it changed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CameraTestSupport.h"
#include "platform/camera/CameraAuthorization.h"
#include "platform/camera/CaptureDevice.h"

using namespace cameratest;
using namespace platform::camera;

TEST(CaptureDevice, DiscoveryFollowsTheSetting) {
    TempFolder folder;
    const auto picture = folder.file("code.png");
    ASSERT_TRUE(whitePicture(8, 8).writePNG(picture));

    // "none", a missing file, no setting and an empty setting all give no device when the folder
    // holds no device nodes.
    EXPECT_TRUE(discoverCaptureDevices("none", folder.path()).empty());
    EXPECT_TRUE(discoverCaptureDevices(folder.file("missing.png").c_str(), folder.path()).empty());
    // No setting and no V4L2 device nodes (a folder without any): no camera.
    EXPECT_TRUE(discoverCaptureDevices(nullptr, folder.path()).empty());
    EXPECT_TRUE(discoverCaptureDevices("", folder.path()).empty());

    // A readable picture path becomes one back-facing device whose ID is the path prefixed with
    // "file:", and it can make a frame source.
    const auto files = discoverCaptureDevices(picture.c_str(), folder.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->position(), CaptureDevicePosition::Back);
    EXPECT_EQ(files[0]->uniqueID(), "file:" + picture.string());
    EXPECT_NE(files[0]->makeFrameSource(), nullptr);
}

TEST(CaptureDevice, DefaultDeviceLooksBackFirst) {
    auto front = std::make_shared<CaptureDevice>("f", "Front", CaptureDevicePosition::Front, nullptr);
    auto back = std::make_shared<CaptureDevice>("b", "Back", CaptureDevicePosition::Back, nullptr);
    CaptureDevice::setDevicesForTesting(std::vector<CaptureDevicePtr>{front, back});
    // The back device wins even when listed after the front one; a lone front device is chosen,
    // and an empty list gives none.
    EXPECT_EQ(CaptureDevice::defaultDevice(), back);
    CaptureDevice::setDevicesForTesting(std::vector<CaptureDevicePtr>{front});
    EXPECT_EQ(CaptureDevice::defaultDevice(), front);
    CaptureDevice::setDevicesForTesting(std::vector<CaptureDevicePtr>{});
    EXPECT_EQ(CaptureDevice::defaultDevice(), nullptr);
    EXPECT_EQ(front->makeFrameSource(), nullptr);
    CaptureDevice::setDevicesForTesting(std::nullopt);
}

TEST(CameraAuthorization, AnUndecidedRequestTakesTheAnswerOnAnotherThread) {
    for (bool grant : {true, false}) {
        CameraAuthorization::setStatus(AuthorizationStatus::NotDetermined);
        CameraAuthorization::setAnswerWhenAsked(grant);
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<bool> granted;
        std::thread::id answeredOn;
        // The callback runs on another thread, so the result is published under the mutex; the
        // 30-second wait turns a lost callback into a failure rather than a hang.
        CameraAuthorization::requestAccess([&](bool yes) {
            std::lock_guard lock(mutex);
            granted = yes;
            answeredOn = std::this_thread::get_id();
            answered.notify_all();
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, 30s, [&] { return granted.has_value(); }));
        EXPECT_EQ(*granted, grant);
        EXPECT_NE(answeredOn, std::this_thread::get_id());
        // Granting stores Authorized and refusing stores Denied.
        EXPECT_EQ(CameraAuthorization::status(), grant ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied);
    }
    CameraAuthorization::reset();
}

TEST(CameraAuthorization, SettingTexts) {
    EXPECT_EQ(CameraAuthorization::statusFromText("authorized"), AuthorizationStatus::Authorized);
    EXPECT_EQ(CameraAuthorization::statusFromText("denied"), AuthorizationStatus::Denied);
    EXPECT_EQ(CameraAuthorization::statusFromText("restricted"), AuthorizationStatus::Restricted);
    EXPECT_EQ(CameraAuthorization::statusFromText("undecided"), AuthorizationStatus::NotDetermined);
    EXPECT_EQ(CameraAuthorization::statusFromText("yes"), std::nullopt);
    // Without settings a desktop camera may be used.
    unsetenv("KAVELIN_CAMERA_ACCESS");
    CameraAuthorization::reset();
    EXPECT_EQ(CameraAuthorization::status(), AuthorizationStatus::Authorized);
    setenv("KAVELIN_CAMERA_ACCESS", "denied", 1);
    CameraAuthorization::reset();
    EXPECT_EQ(CameraAuthorization::status(), AuthorizationStatus::Denied);
    unsetenv("KAVELIN_CAMERA_ACCESS");
    CameraAuthorization::reset();
}
