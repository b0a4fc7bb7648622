#include "export/FixedFormat.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace plenmark::output {

namespace {

// Below this magnitude 100 times the 53-bit significand still fits 64 bits at a negative binary
// exponent, so the rounding is done exactly in integers; above it the library's conversion is used.
constexpr double kIntegerPathLimit = 0x1p50;

// Writes value in decimal, returns the length.
int WriteDecimal(char* out, std::uint64_t value)
{
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    return count;
}

} // namespace

int FormatFixed2(char* buffer, double v)
{
    if (!std::isfinite(v)) {
        std::memcpy(buffer, "nan", 3);
        return 3;
    }
    const double magnitude = std::fabs(v);
    if (!(magnitude < kIntegerPathLimit)) {
        const std::to_chars_result result =
            std::to_chars(buffer, buffer + kFixed2MaxLength, v, std::chars_format::fixed, 2);
        return static_cast<int>(result.ptr - buffer);
    }
    // magnitude = significand * 2^-shift exactly, shift >= 3 here.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
    const int biasedExponent = static_cast<int>(bits >> 52);
    std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074;
    if (biasedExponent != 0) {
        significand |= std::uint64_t{1} << 52;
        shift = 1075 - biasedExponent;
    }
    // The hundredths, rounded to nearest with ties to even. At a shift of 64 or more, 100 times the
    // significand (below 2^60) is less than half a unit, so the value rounds to 0.
    std::uint64_t hundredths = 0;
    if (shift < 64) {
        const std::uint64_t scaled = significand * 100;
        hundredths = scaled >> shift;
        const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (remainder > half || (remainder == half && (hundredths & 1) != 0)) {
            ++hundredths;
        }
    }
    int length = 0;
    if (std::signbit(v)) {
        buffer[length++] = '-';
    }
    length += WriteDecimal(buffer + length, hundredths / 100);
    const unsigned fraction = static_cast<unsigned>(hundredths % 100);
    buffer[length++] = '.';
    buffer[length++] = static_cast<char>('0' + fraction / 10);
    buffer[length++] = static_cast<char>('0' + fraction % 10);
    return length;
}

} // namespace plenmark::output
