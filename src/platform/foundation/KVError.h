#pragma once

#include <string>

// A failure reported to a caller: a string domain of the app's own ("SendFileErrorDomain", ...), a code,
// and texts for the user. Nothing is thrown across component boundaries; failures travel as values.
struct KVError {
    std::string domain;
    long code = 0;
    std::string description;
    std::string failureReason;

    bool operator==(const KVError&) const = default;
};
