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

// "00" to "99": two digits per division, half the divisions of one digit at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes value in decimal, returns the length.
int WriteDecimal(char* out, std::uint64_t value)
{
    char digits[20];
    int first = 20;
    while (value >= 100) {
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        first -= 2;
        digits[first] = kDigitPairs[pair];
        digits[first + 1] = kDigitPairs[pair + 1];
    }
    if (value >= 10) {
        first -= 2;
        digits[first] = kDigitPairs[value * 2];
        digits[first + 1] = kDigitPairs[value * 2 + 1];
    } else {
        digits[--first] = static_cast<char>('0' + value);
    }
    const int count = 20 - first;
    std::memcpy(out, digits + first, static_cast<std::size_t>(count));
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
    const std::size_t fraction = static_cast<std::size_t>(hundredths % 100) * 2;
    buffer[length++] = '.';
    buffer[length++] = kDigitPairs[fraction];
    buffer[length++] = kDigitPairs[fraction + 1];
    return length;
}

} // namespace plenmark::output
