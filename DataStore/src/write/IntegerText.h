#pragma once

#include <cstdint>

namespace Quorvex::Core::detail {

// The decimal text of an int64 is unique, so any formatter gives the bytes RapidJSON's does.
// Room enough for the longest, "-9223372036854775808".
inline constexpr int kIntegerTextSize = 20;

// Writes the decimal digits of `magnitude` so that they end at `end` and returns where they
// begin: two digits per division from a table, backwards, so no digit count or reversal is
// needed. A 32-bit magnitude divides in 32-bit registers.
template <class Unsigned>
[[gnu::always_inline]] inline char* DigitsText(Unsigned magnitude, char* end) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* at = end;
    while (magnitude >= 100) {
        const unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
        magnitude /= 100;
        *--at = kPairs[pair + 1];
        *--at = kPairs[pair];
    }
    if (magnitude >= 10) {
        const unsigned pair = static_cast<unsigned>(magnitude) * 2;
        *--at = kPairs[pair + 1];
        *--at = kPairs[pair];
    } else {
        *--at = static_cast<char>('0' + magnitude);
    }
    return at;
}

// Writes the decimal text of `value` so that it ends at `end` and returns where it begins.
[[gnu::always_inline]] inline char* IntegerText(std::int64_t value, char* end) {
    // Negated unsigned, so that the lowest int64 has a magnitude too.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char* at = DigitsText(magnitude, end);
    if (value < 0) *--at = '-';
    return at;
}

}  // namespace Quorvex::Core::detail
