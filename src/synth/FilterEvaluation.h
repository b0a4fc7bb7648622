#pragma once

#include <cstdint>

namespace plenmark::synth {

// Ground / not-ground agreement of a filter result with the truth, point by point.
struct ConfusionCounts {
    std::uint64_t groundAsGround = 0; // truth ground, result ground
    std::uint64_t groundAsObject = 0; // truth ground, result not ground (type I)
    std::uint64_t objectAsGround = 0; // truth not ground, result ground (type II)
    std::uint64_t objectAsObject = 0; // truth not ground, result not ground

    void Add(bool truthGround, bool resultGround);
    std::uint64_t Total() const { return groundAsGround + groundAsObject + objectAsGround + objectAsObject; }
};

// The figures filter comparisons report, as fractions (0 to 1): type I error (ground rejected, of all
// ground), type II error (objects accepted as ground, of all objects), total error (all misclassified, of
// all points) and Cohen's kappa. A fraction without a denominator (no ground, no objects) is NaN.
struct FilterErrors {
    double typeI = 0.0;
    double typeII = 0.0;
    double total = 0.0;
    double kappa = 0.0;
};

FilterErrors ComputeFilterErrors(const ConfusionCounts& counts);

} // namespace plenmark::synth
