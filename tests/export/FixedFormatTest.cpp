#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "export/FixedFormat.h"

namespace plenmark::output {
namespace {

std::string Formatted(double v)
{
    char buffer[kFixed2MaxLength];
    return std::string(buffer, static_cast<std::size_t>(FormatFixed2(buffer, v)));
}

std::string Printed(double v)
{
    char buffer[kFixed2MaxLength + 8];
    const int length = std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Compares count values drawn by next() with printf; stops at the first difference.
template <typename Next> void ExpectSameAsPrintf(const char* family, std::size_t count, Next next)
{
    for (std::size_t i = 0; i < count; ++i) {
        const double v = next();
        char expected[kFixed2MaxLength + 8];
        const int expectedLength = std::snprintf(expected, sizeof expected, "%.2f", v);
        char actual[kFixed2MaxLength];
        const int actualLength = FormatFixed2(actual, v);
        if (expectedLength != actualLength ||
            std::string_view(expected, expectedLength) != std::string_view(actual, actualLength)) {
            ADD_FAILURE() << family << ": " << std::hexfloat << v << " printf " << Printed(v) << " got "
                          << Formatted(v);
            return;
        }
    }
}

TEST(FormatFixed2, NamedValues)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        const char* expected;
    };
    const Case cases[] = {
        {0.0, "0.00"},
        {-0.0, "-0.00"},
        {-0.004, "-0.00"},
        {0.005, "0.01"}, // 0.005 lies just above the tie in binary
        {0.125, "0.12"}, // exact ties go to the even hundredth
        {0.375, "0.38"},
        {-2.5, "-2.50"},
        {1000.5, "1000.50"},
        {123.456, "123.46"},
        {1e6, "1000000.00"},
        {std::numeric_limits<double>::denorm_min(), "0.00"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {kInf, "nan"},
        {-kInf, "nan"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Formatted(c.v), c.expected) << std::hexfloat << c.v;
        if (std::isfinite(c.v)) {
            EXPECT_EQ(Formatted(c.v), Printed(c.v)) << std::hexfloat << c.v;
        }
    }
    EXPECT_EQ(Formatted(std::numeric_limits<double>::max()), Printed(std::numeric_limits<double>::max()));
    EXPECT_EQ(Formatted(-std::numeric_limits<double>::max()), Printed(-std::numeric_limits<double>::max()));
}

// Tens of millions of values against printf: coordinates and heights as the DTM holds them, exact
// ties, values next to every rounding boundary, any bit pattern, and magnitudes around the switch
// to the library's conversion.
TEST(FormatFixed2, EqualsPrintfOnTensOfMillionsOfValues)
{
    std::mt19937_64 random(20261218);
    constexpr std::size_t kPerFamily = 4'000'000;

    std::uniform_real_distribution<double> coordinates(-1e6, 1e6);
    ExpectSameAsPrintf("coordinates", kPerFamily, [&] { return coordinates(random); });
    // Single-precision values, as gridding stores them.
    std::uniform_real_distribution<double> projected(0.0, 5e6);
    ExpectSameAsPrintf("single precision", kPerFamily,
                       [&] { return static_cast<double>(static_cast<float>(projected(random))); });
    // k / 8 and k / 1024 are exact in binary; every odd k / 8 is a tie of the third decimal.
    std::uniform_int_distribution<std::int64_t> eighths(-(std::int64_t{1} << 45), std::int64_t{1} << 45);
    ExpectSameAsPrintf("exact ties", kPerFamily, [&] { return static_cast<double>(eighths(random)) / 8.0; });
    ExpectSameAsPrintf("exact fractions", kPerFamily,
                       [&] { return static_cast<double>(eighths(random)) / 1024.0; });
    // The doubles next to a rounding boundary (k + 0.5) / 100, on both sides.
    std::uniform_int_distribution<std::int64_t> hundredths(-100'000'000'000, 100'000'000'000);
    std::uniform_int_distribution<int> steps(-3, 3);
    ExpectSameAsPrintf("near boundaries", kPerFamily, [&] {
        double v = (static_cast<double>(hundredths(random)) + 0.5) / 100.0;
        for (int s = steps(random); s != 0; s += s > 0 ? -1 : 1) {
            v = std::nextafter(v, s > 0 ? 1e300 : -1e300);
        }
        return v;
    });
    // Any bit pattern: tiny, huge, subnormal, negative; NaN and infinity are left to the named cases. Half
    // of them print a hundred digits or more, so fewer of them.
    ExpectSameAsPrintf("bit patterns", kPerFamily / 10, [&] {
        double v;
        do {
            v = std::bit_cast<double>(random());
        } while (!std::isfinite(v));
        return v;
    });
    // Magnitudes from 2^-80 to 2^60, across the switch at 2^50.
    std::uniform_real_distribution<double> exponents(-80.0, 60.0);
    std::uniform_int_distribution<int> sign(0, 1);
    ExpectSameAsPrintf("magnitudes", kPerFamily, [&] {
        const double v = std::exp2(exponents(random));
        return sign(random) != 0 ? -v : v;
    });
    // Whole hundredths and small values.
    std::uniform_real_distribution<double> small(-2.0, 2.0);
    ExpectSameAsPrintf("small", kPerFamily, [&] { return small(random); });
}

} // namespace
} // namespace plenmark::output
