#pragma once

// What the router tells the remote-desktop screen before it shows it: open in annotation mode or not.
class KVAnnotationModeLaunching {
public:
    virtual ~KVAnnotationModeLaunching() = default;
    virtual void setLaunchInAnnotationMode(bool annotationMode) = 0;
};
