/*
 * Tallies ground and not-ground decisions against the truth and turns the four counts into error
 * fractions and Cohen's kappa.
 */
#include "synth/FilterEvaluation.h"

#include <limits>

namespace plenmark::synth {

void ConfusionCounts::Add(bool truthGround, bool resultGround)
{
    if (truthGround) {
        ++(resultGround ? groundAsGround : groundAsObject);
    } else {
        ++(resultGround ? objectAsGround : objectAsObject);
    }
}

FilterErrors ComputeFilterErrors(const ConfusionCounts& counts)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double a = static_cast<double>(counts.groundAsGround);
    const double b = static_cast<double>(counts.groundAsObject);
    const double c = static_cast<double>(counts.objectAsGround);
    const double d = static_cast<double>(counts.objectAsObject);
    const double n = a + b + c + d;

    FilterErrors errors;
    errors.typeI = a + b > 0 ? b / (a + b) : kNaN;
    errors.typeII = c + d > 0 ? c / (c + d) : kNaN;
    errors.total = n > 0 ? (b + c) / n : kNaN;
    // Kappa is the agreement beyond chance. With counts 40, 10, 5 and 45, observed is 0.85, chance
    // is (50 * 45 + 50 * 55) / 10000 = 0.5 and kappa is 0.7. When truth and result put all points
    // in the same single class, chance is 1 and kappa is NaN.
    if (n > 0) {
        const double observed = (a + d) / n;
        const double chance = ((a + b) * (a + c) + (c + d) * (b + d)) / (n * n);
        errors.kappa = chance < 1.0 ? (observed - chance) / (1.0 - chance) : kNaN;
    } else {
        errors.kappa = kNaN;
    }
    return errors;
}

} // namespace plenmark::synth
