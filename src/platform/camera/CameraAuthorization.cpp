/*
 * Keeps one process-wide permission state, filled from the environment the first time any call
 * needs it. status, requestAccess and the test setters all load it first under the same mutex, so
 * a setter called before the first status() is not overwritten by the settings later.
 */
#include "platform/camera/CameraAuthorization.h"

#include <cstdlib>
#include <mutex>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLog.h"

namespace platform::camera {

namespace {

struct State {
    std::mutex mutex;
    bool loaded = false;
    AuthorizationStatus status = AuthorizationStatus::Authorized;
    bool answer = true;
};

State& state() {
    static State shared;
    return shared;
}

// Reads the settings on first use; the caller holds the mutex.
void loadLocked(State& s) {
    if (s.loaded) return;
    s.loaded = true;
    // Defaults are restored before the settings are read, so reset() drops earlier overrides even
    // where a setting is absent.
    s.status = AuthorizationStatus::Authorized;
    s.answer = true;
    if (const char* access = std::getenv("KAVELIN_CAMERA_ACCESS"); access && *access) {
        if (auto status = CameraAuthorization::statusFromText(access)) {
            s.status = *status;
        } else {
            // An unknown value leaves the status at Authorized.
            KVLog("KAVELIN_CAMERA_ACCESS=%s is not one of authorized, denied, restricted, undecided", access);
        }
    }
    if (const char* answer = std::getenv("KAVELIN_CAMERA_ACCESS_ANSWER"); answer && *answer)
        s.answer = std::string(answer) != "refuse";
}

}  // namespace

std::optional<AuthorizationStatus> CameraAuthorization::statusFromText(const std::string& text) {
    if (text == "authorized") return AuthorizationStatus::Authorized;
    if (text == "denied") return AuthorizationStatus::Denied;
    if (text == "restricted") return AuthorizationStatus::Restricted;
    if (text == "undecided") return AuthorizationStatus::NotDetermined;
    return std::nullopt;
}

AuthorizationStatus CameraAuthorization::status() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    loadLocked(s);
    return s.status;
}

void CameraAuthorization::requestAccess(std::function<void(bool granted)> handler) {
    State& s = state();
    bool granted;
    {
        std::lock_guard lock(s.mutex);
        loadLocked(s);
        if (s.status == AuthorizationStatus::NotDetermined)
            s.status = s.answer ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
        granted = s.status == AuthorizationStatus::Authorized;
    }
    // The handler runs on the global queue after the mutex is released, so it may call back into
    // this class.
    if (handler) foundation::globalQueue().async([handler = std::move(handler), granted] { handler(granted); });
}

void CameraAuthorization::setStatus(AuthorizationStatus status) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    loadLocked(s);
    s.status = status;
}

void CameraAuthorization::setAnswerWhenAsked(bool granted) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    loadLocked(s);
    s.answer = granted;
}

void CameraAuthorization::reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Clearing the flag makes loadLocked read the settings again.
    s.loaded = false;
    loadLocked(s);
}

}  // namespace platform::camera
