// The writer's double text against RapidJSON's dtoa, which wrote every file before it: the same
// bytes for every double, or stored texts and peers' comparisons change.
#include "write/DoubleText.h"

#include <gtest/gtest.h>
#include <rapidjson/internal/dtoa.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

namespace {

using Quorvex::Core::detail::DoubleText;
using Quorvex::Core::detail::kDoubleTextRoom;

double FromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Compares both texts of each double given and reports the first few that differ.
class Differ {
public:
    void Check(double value) {
        if (!std::isfinite(value)) return;
        char expected[32];
        const char* expectedEnd = rapidjson::internal::dtoa(value, expected, 324);
        char actual[kDoubleTextRoom];  // exactly the room promised, so a sanitizer sees overruns
        const char* actualEnd = DoubleText(value, actual);
        ++checked_;
        const std::string_view want(expected, static_cast<std::size_t>(expectedEnd - expected));
        const std::string_view wrote(actual, static_cast<std::size_t>(actualEnd - actual));
        if (wrote != want && ++failures_ <= 10)
            ADD_FAILURE() << "bits " << std::hex << Bits(value) << ": expected " << want
                          << ", wrote " << wrote;
    }
    void CheckBothSigns(double value) {
        Check(value);
        Check(-value);
    }
    // The double, its neighbours, both signs.
    void CheckAround(double value) {
        CheckBothSigns(value);
        CheckBothSigns(std::nextafter(value, 0.0));
        CheckBothSigns(std::nextafter(value, std::numeric_limits<double>::infinity()));
    }
    ~Differ() { EXPECT_GT(checked_, 0u); }

private:
    std::size_t checked_ = 0;
    std::size_t failures_ = 0;
};

TEST(DoubleText, SpecialValues) {
    using Limits = std::numeric_limits<double>;
    Differ differ;
    for (double value : {0.0,
                         Limits::denorm_min(),
                         std::nextafter(Limits::min(), 0.0),
                         Limits::min(),
                         Limits::max(),
                         Limits::epsilon(),
                         1.0,
                         0.1,
                         0.2,
                         0.3,
                         0.30000000000000004,
                         0.5,
                         1.0 / 3,
                         2.0 / 3,
                         1.5,
                         12.5,
                         100.0,
                         123.456,
                         1e21,
                         1e22,
                         1e23,
                         1e-5,
                         1e-6,
                         1e-7,
                         9007199254740992.0,
                         9007199254740993.0,
                         18446744073709551616.0,
                         65.613616999999977,
                         5e-324,
                         2.2250738585072014e-308})
        differ.CheckAround(value);
}

TEST(DoubleText, EveryPowerOfTwoAndTen) {
    Differ differ;
    for (int exponent = -1074; exponent <= 1023; ++exponent)
        differ.CheckAround(std::ldexp(1.0, exponent));
    for (int exponent = -323; exponent <= 308; ++exponent) {
        char text[16];
        std::snprintf(text, sizeof text, "1e%d", exponent);
        differ.CheckAround(std::strtod(text, nullptr));
    }
}

// Each binary exponent, subnormals' included, with the significands at its ends and middle: the
// lowest has the narrower lower boundary.
TEST(DoubleText, EveryExponentAtItsBoundaries) {
    Differ differ;
    constexpr std::uint64_t kMaxSignificand = (std::uint64_t(1) << 52) - 1;
    for (std::uint64_t exponent = 0; exponent != 2047; ++exponent)
        for (std::uint64_t significand :
             {std::uint64_t(0), std::uint64_t(1), std::uint64_t(2), kMaxSignificand / 2,
              kMaxSignificand / 2 + 1, kMaxSignificand - 1, kMaxSignificand})
            differ.CheckBothSigns(FromBits(exponent << 52 | significand));
}

// The smallest subnormals have few significant bits: their text ends far above the binary point,
// dropping digits that are not zero, and often with the last digit rounded.
TEST(DoubleText, EverySubnormalOfFewBits) {
    Differ differ;
    for (std::uint64_t significand = 1; significand != 1 << 17; ++significand)
        differ.Check(FromBits(significand));
}

TEST(DoubleText, RandomBitPatterns) {
    Differ differ;
    std::mt19937_64 random(20);
    for (int i = 0; i != 2'000'000; ++i) differ.Check(FromBits(random()));
    for (int i = 0; i != 200'000; ++i)  // subnormals
        differ.CheckBothSigns(FromBits(random() & ((std::uint64_t(1) << 52) - 1)));
}

// Decimals of few digits and integers stored as doubles: their shortest text ends above the
// binary point or needs the last digit rounded, the paths random bit patterns hardly reach.
TEST(DoubleText, ShortDecimalsAndIntegers) {
    Differ differ;
    std::mt19937_64 random(21);
    char text[48];
    for (int i = 0; i != 500'000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 17);
        std::uint64_t mantissa = random() % 100'000'000'000'000'000;
        for (int cut = 17; cut > digits; --cut) mantissa /= 10;
        const int exponent = i % 4 == 0 ? static_cast<int>(random() % 630) - 325
                                        : static_cast<int>(random() % 50) - 30;
        std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(mantissa),
                      exponent);
        differ.CheckBothSigns(std::strtod(text, nullptr));
    }
    for (int i = 0; i != 200'000; ++i) {
        differ.Check(static_cast<double>(static_cast<std::int64_t>(random())));
        differ.Check(static_cast<double>(random() >> (random() % 64)));
    }
}

}  // namespace
