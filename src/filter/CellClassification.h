#pragma once

#include "filter/CFilterState.h"

namespace plenmark::filter {

// Classes every cell of the profile in state: ground (2) when n + k * (S - 1) >= G, non-ground (1)
// otherwise, G = m_maxDiff and S = m_maxDiffScale. k is the growth of the tolerance per opening step and
// n the tolerance of a drop found at step 1, both in height units. A NaN G is non-ground. Replaces
// m_classes (dimensions of m_maxDiff); nothing else changes.
void ClassifyCells(CFilterState& state, double k, double n);

} // namespace plenmark::filter
