#pragma once

#include "IntegerText.h"

#include <rapidjson/internal/dtoa.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quorvex::Core::detail {

// Room that DoubleText needs at its `buffer`: the longest text is 25 bytes, and moving the
// digits after the point writes 16 bytes past where they start.
inline constexpr std::size_t kDoubleTextRoom = 40;

// The digits of RapidJSON 1.1's Grisu2 (its DigitGen), the same digits and exponent. Mp's bits
// above the point, p1, are 1 to 9 digits with no leading zero (p1 lies between 3 and 8 * 10^8 for
// every double), and the same digits whichever digit the shortest text ends at: they are written at
// once, and only when the bits below the point, p2, lie within `delta` can the text end among them.
// Below the point one digit per step, as RapidJSON does. Returns the digit count; adds the decimal
// exponent of the last digit to K.
inline int GrisuDigits(const rapidjson::internal::DiyFp& W, const rapidjson::internal::DiyFp& Mp,
                       std::uint64_t delta, char* buffer, int* K) {
    static constexpr std::uint32_t kPow10[] = {1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000, 1000000000};
    const int shift = -Mp.e;
    const std::uint64_t one = std::uint64_t(1) << shift;
    const std::uint64_t wp_w = Mp.f - W.f;
    const auto p1 = static_cast<std::uint32_t>(Mp.f >> shift);
    std::uint64_t p2 = Mp.f & (one - 1);
    const int kappa = static_cast<int>(rapidjson::internal::CountDecimalDigit32(p1));
    DigitsText(p1, buffer + kappa);

    if (__builtin_expect(p2 <= delta, 0)) {
        // RapidJSON stops after the first digit whose remainder, shifted up and plus p2, is
        // within delta. Remainders only shrink as digits are added, so that is the longest run
        // of trailing digits, `dropped`, whose value still is within it; the last digit stays.
        int dropped = 0;
        std::uint64_t tail = 0;
        while (dropped + 1 < kappa) {
            const std::uint64_t longer =
                tail +
                static_cast<std::uint64_t>(buffer[kappa - 1 - dropped] - '0') * kPow10[dropped];
            if ((longer << shift) + p2 > delta) break;
            tail = longer;
            ++dropped;
        }
        *K += dropped;
        const int length = kappa - dropped;
        rapidjson::internal::GrisuRound(buffer, length, delta, (tail << shift) + p2,
                                        static_cast<std::uint64_t>(kPow10[dropped]) << shift, wp_w);
        return length;
    }

    char* at = buffer + kappa;
    int below = 0;  // digits below the point
    for (;;) {
        p2 *= 10;
        delta *= 10;
        *at++ = static_cast<char>('0' + (p2 >> shift));
        p2 &= one - 1;
        ++below;
        if (p2 < delta) break;
    }
    *K -= below;
    const int length = kappa + below;
    rapidjson::internal::GrisuRound(buffer, length, delta, p2, one,
                                    wp_w * (below < 9 ? kPow10[below] : 0));
    return length;
}

// RapidJSON's GetCachedPower, the power of ten that scales a number of binary exponent `e` into
// Grisu2's range, and its decimal exponent in K. RapidJSON takes ceil((-61 - e) * log10 2) in
// doubles; here it is a multiply by log10(2) * 2^32, which gives the same for every exponent
// that a double's boundary has.
inline rapidjson::internal::DiyFp CachedPower(int e, int* K) {
    const int k =
        static_cast<int>((static_cast<std::int64_t>(-61 - e) * 1292913987 + 0xFFFFFFFF) >> 32) +
        347;
    const auto index = static_cast<unsigned>((k >> 3) + 1);
    *K = -(-348 + static_cast<int>(index << 3));
    return rapidjson::internal::GetCachedPowerByIndex(index);
}

// The text RapidJSON 1.1's Writer gives a finite double, byte for byte (its dtoa, with the
// default of 324 decimal places): written at `buffer`, which has kDoubleTextRoom bytes; returns
// its end. Numbers with digits on both sides of the point are the common case and are placed
// here; the other layouts are RapidJSON's own Prettify.
[[gnu::flatten]] inline char* DoubleText(double value, char* buffer) {
    using namespace rapidjson::internal;
    static constexpr int kMaxDecimalPlaces = 324;
    if (Double(value).IsZero()) {
        if (Double(value).Sign()) *buffer++ = '-';
        std::memcpy(buffer, "0.0", 3);
        return buffer + 3;
    }
    if (value < 0) {
        *buffer++ = '-';
        value = -value;
    }
    // Grisu2's scaling, as RapidJSON does it.
    const DiyFp v(value);
    DiyFp w_m, w_p;
    v.NormalizedBoundaries(&w_m, &w_p);
    int K;
    const DiyFp c_mk = CachedPower(w_p.e, &K);
    const DiyFp W = v.Normalize() * c_mk;
    DiyFp Wp = w_p * c_mk;
    DiyFp Wm = w_m * c_mk;
    Wm.f++;
    Wp.f--;
    const int length = GrisuDigits(W, Wp, Wp.f - Wm.f, buffer, &K);

    const int kk = length + K;  // digits before the point
    if (0 < kk && kk < length && length - kk <= 16) {
        // 1234e-2 -> 12.34
        char after[16];
        std::memcpy(after, buffer + kk, sizeof after);
        buffer[kk] = '.';
        std::memcpy(buffer + kk + 1, after, sizeof after);
        return buffer + length + 1;
    }
    return Prettify(buffer, length, K, kMaxDecimalPlaces);
}

}  // namespace Quorvex::Core::detail
