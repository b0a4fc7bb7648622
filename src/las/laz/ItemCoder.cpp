/*
 * Keeps five values in ascending order by inserting each new one and dropping the value at one
 * end, so that the middle one is the median.
 */
#include "las/laz/ItemCoder.h"

namespace plenmark::las::laz {

void CStreamingMedian5::Add(std::int32_t v)
{
    std::int32_t* a = m_values;
    // The largest value is dropped in this mode, the smallest in the other.
    if (m_high) {
        if (v < a[2]) {
            a[4] = a[3];
            a[3] = a[2];
            if (v < a[0]) {
                a[2] = a[1];
                a[1] = a[0];
                a[0] = v;
            } else if (v < a[1]) {
                a[2] = a[1];
                a[1] = v;
            } else {
                a[2] = v;
            }
        } else {
            if (v < a[3]) {
                a[4] = a[3];
                a[3] = v;
            } else {
                a[4] = v;
            }
            // The mode changes only when the new value is not below the old middle; after a
            // smaller one the high end is dropped again.
            m_high = false;
        }
    } else {
        if (a[2] < v) {
            a[0] = a[1];
            a[1] = a[2];
            if (a[4] < v) {
                a[2] = a[3];
                a[3] = a[4];
                a[4] = v;
            } else if (a[3] < v) {
                a[2] = a[3];
                a[3] = v;
            } else {
                a[2] = v;
            }
        } else {
            if (a[1] < v) {
                a[0] = a[1];
                a[1] = v;
            } else {
                a[0] = v;
            }
            m_high = true;
        }
    }
}

} // namespace plenmark::las::laz
