#pragma once

#include <cstdint>
#include <cstring>

namespace Quorvex::Core::detail {

// The decimal text of an int64 is unique, so any formatter gives the bytes RapidJSON's does.
// Room that IntegerText needs at its `to`: the sign and twenty bytes, of which the longest text,
// "-9223372036854775808", takes all but one.
inline constexpr int kIntegerTextRoom = 21;

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two digits of `pair` < 100 at `to`.
[[gnu::always_inline]] inline void PairText(unsigned pair, char* to) {
    std::memcpy(to, kDigitPairs + pair * 2, 2);
}

// Writes the decimal digits of `magnitude` so that they end at `end` and returns where they
// begin: two digits per division from a table, backwards, so no digit count or reversal is
// needed. A 32-bit magnitude divides in 32-bit registers.
template <class Unsigned>
[[gnu::always_inline]] inline char* DigitsText(Unsigned magnitude, char* end) {
    char* at = end;
    while (magnitude >= 100) {
        const unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
        magnitude /= 100;
        *--at = kDigitPairs[pair + 1];
        *--at = kDigitPairs[pair];
    }
    if (magnitude >= 10) {
        const unsigned pair = static_cast<unsigned>(magnitude) * 2;
        *--at = kDigitPairs[pair + 1];
        *--at = kDigitPairs[pair];
    } else {
        *--at = static_cast<char>('0' + magnitude);
    }
    return at;
}

// The eight digits of `value` < 10^8, leading zeros included, at `to`: its four pairs come from
// two independent halves, so their divisions overlap instead of waiting on each other.
[[gnu::always_inline]] inline void EightDigitsText(std::uint32_t value, char* to) {
    const std::uint32_t high = value / 10000, low = value % 10000;
    PairText(high / 100, to);
    PairText(high % 100, to + 2);
    PairText(low / 100, to + 4);
    PairText(low % 100, to + 6);
}

// The number of decimal digits of `value`, 1 to 20.
[[gnu::always_inline]] inline int DigitCount(std::uint64_t value) {
    static constexpr std::uint64_t kPowers[] = {1,
                                                10,
                                                100,
                                                1000,
                                                10000,
                                                100000,
                                                1000000,
                                                10000000,
                                                100000000,
                                                1000000000,
                                                10000000000,
                                                100000000000,
                                                1000000000000,
                                                10000000000000,
                                                100000000000000,
                                                1000000000000000,
                                                10000000000000000,
                                                100000000000000000,
                                                1000000000000000000,
                                                10000000000000000000u};
    // 1233 / 4096 is just above log10(2): the count of the value's highest power of two, which
    // is the value's own count or one less.
    // Counted as one, zero gets its one digit; no other count changes, as every power of ten
    // past 1 is even.
    const std::uint64_t nonzero = value | 1;
    const int bits = 64 - __builtin_clzll(nonzero);
    const int count = (bits * 1233) >> 12;
    return count + (nonzero >= kPowers[count]);
}

// Writes the decimal text of `value` at `to` and returns its end; may write kIntegerTextRoom
// bytes. Random widths made a digit loop mispredict at every step, so the digits are made whole,
// right-aligned in groups of eight, and moved to `to` in fixed-size copies from where they begin;
// one branch, between one group and three. Out of line: inline in each of the writer's loops, its
// registers would push the loop's own onto the stack.
[[gnu::noinline]] inline char* IntegerText(std::int64_t value, char* to) {
    // Negated unsigned, so that the lowest int64 has a magnitude too: at most 2^63, 19 digits.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    *to = '-';
    to += value < 0;
    const int count = DigitCount(magnitude);
    char digits[40] = {};  // the text's last digit at 19, what the copies read past it zero
    constexpr std::uint64_t kGroup = 100000000;
    if (magnitude < kGroup) {
        EightDigitsText(static_cast<std::uint32_t>(magnitude), digits + 12);
        std::memcpy(to, digits + 20 - count, 8);
    } else {
        const std::uint64_t upper = magnitude / kGroup;
        EightDigitsText(static_cast<std::uint32_t>(magnitude - upper * kGroup), digits + 12);
        EightDigitsText(static_cast<std::uint32_t>(upper % kGroup), digits + 4);
        const auto top = static_cast<std::uint32_t>(upper / kGroup);  // below 10^3
        PairText(top / 100, digits);
        PairText(top % 100, digits + 2);
        std::memcpy(to, digits + 20 - count, 16);
        std::memcpy(to + 16, digits + 36 - count, 4);
    }
    return to + count;
}

}  // namespace Quorvex::Core::detail
