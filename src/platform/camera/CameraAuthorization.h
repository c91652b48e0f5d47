#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::camera {

// Whether the app may use the camera, numbered as the phone platform numbers it.
enum class AuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// The camera permission. A desktop has no such dialog, so the answer is a setting:
// KAVELIN_CAMERA_ACCESS = authorized (the default) | denied | restricted | undecided, and for an
// undecided one KAVELIN_CAMERA_ACCESS_ANSWER = grant (the default) | refuse, the user's answer when
// asked. Tests set both here. Thread-safe.
class CameraAuthorization {
public:
    static AuthorizationStatus status();
    // Asks when undecided (the answer then becomes the status); `handler` gets whether access is granted,
    // on another thread, as the platform delivers it.
    static void requestAccess(std::function<void(bool granted)> handler);

    static void setStatus(AuthorizationStatus status);
    static void setAnswerWhenAsked(bool granted);
    // Back to what the settings say.
    static void reset();

    // A setting's text as a status, or nothing when it is not one.
    static std::optional<AuthorizationStatus> statusFromText(const std::string& text);
};

}  // namespace platform::camera
