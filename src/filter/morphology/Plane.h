#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

// Private to the morphology library (filter/morphology/): the rest of the program includes
// filter/Morphology.h only.
namespace plenmark::filter::morphology {

struct MinOp {
    static double Apply(double a, double b) { return std::min(a, b); }
};
struct MaxOp {
    static double Apply(double a, double b) { return std::max(a, b); }
};

inline std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// A plane of rows x cols values in a caller's buffer (row stride cols), and a rectangle of it.
struct Plane {
    double* data;
    int rowCount;
    int colCount;
    int rows() const { return rowCount; }
    int cols() const { return colCount; }
    double* Row(int r) const { return data + static_cast<std::ptrdiff_t>(r) * colCount; }
    // The grid's accessors, so that the elementary steps run on a plane too.
    double* operator[](int r) const { return Row(r); }
    bool empty() const { return rowCount == 0; }
};
struct Rect {
    int r0, r1, c0, c1; // rows r0 ... r1 - 1, columns c0 ... c1 - 1
};

} // namespace plenmark::filter::morphology
