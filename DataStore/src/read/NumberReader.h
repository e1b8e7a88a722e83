#pragma once

#include <rapidjson/error/error.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

// Reads a JSON number in one pass over the reader's input adapter, with RapidJSON 1.1's grammar,
// refusals and byte-for-byte reading, in place of its own scan, which kept and copied every
// number's text. Integers are converted as their digits go by; any other number is kept as its
// first 19 significant digits and a power of ten (and further digits, if any) and converted by
// from_chars, which rounds correctly (RapidJSON's full-precision path turns 0e200 into garbage,
// its default is inexact).
namespace Quorvex::Core::detail {

// Raised for a number text longer than the limit given to ReadNumber, with the offset of its
// first byte.
struct NumberTooLong {
    std::uint64_t offset;
};

// RapidJSON's code for a refused number and where it reports it; kParseErrorNone when read.
struct NumberResult {
    rapidjson::ParseErrorCode code;
    std::uint64_t offset;
};

// Digits beyond the 19 that a mantissa holds, for from_chars. Most numbers have none; the few
// that have fit the room inside, and longer ones move to the heap, up to `limit` bytes. Room is
// kept before them for the mantissa and after them for an exponent, so that the text for
// from_chars is put together in place, however long.
class ExtraDigits {
public:
    ExtraDigits(std::uint64_t limit, std::uint64_t start) : limit_(limit), start_(start) {}
    ~ExtraDigits() {
        if (block_ != room_) std::free(block_);
    }
    ExtraDigits(const ExtraDigits&) = delete;
    ExtraDigits& operator=(const ExtraDigits&) = delete;

    void Push(char c) {
        if (at_ == end_) Grow();
        *at_++ = c;
    }
    bool Empty() const { return at_ == begin_; }

    // The text of `mantissa`, these digits after a point, times ten to the `power` they scale
    // by; returns its first byte and sets `last` past its end. Valid until the next Push.
    char* Text(std::uint64_t mantissa, std::int64_t power, char*& last) {
        char digits[20];
        const char* digitsEnd = std::to_chars(digits, digits + sizeof digits, mantissa).ptr;
        const auto length = static_cast<std::size_t>(digitsEnd - digits);
        char* first = begin_;
        if (!Empty()) *--first = '.';  // keeps the exponent near the one read (see below)
        first -= length;
        std::memcpy(first, digits, length);
        // Counting gigabytes of extra digits in the exponent would take it past what from_chars
        // reads (32 bits).
        const auto more = static_cast<std::int64_t>(at_ - begin_);
        *at_ = 'e';
        last = std::to_chars(at_ + 1, at_ + kBack, power + more).ptr;
        return first;
    }

private:
    static constexpr std::size_t kFront = 21;  // a mantissa and a point
    static constexpr std::size_t kBack = 24;   // 'e' and a 64-bit exponent

    [[gnu::noinline, gnu::cold]] void Grow() {
        const auto size = static_cast<std::size_t>(at_ - begin_);
        if (size >= limit_) throw NumberTooLong{start_};
        const auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(size * 2, limit_));
        const std::size_t bytes = kFront + capacity + kBack;
        void* grown = block_ == room_ ? std::malloc(bytes) : std::realloc(block_, bytes);
        if (grown == nullptr) throw std::bad_alloc();
        if (block_ == room_) std::memcpy(grown, room_, kFront + size);
        block_ = static_cast<char*>(grown);
        begin_ = block_ + kFront;
        at_ = begin_ + size;
        end_ = begin_ + capacity;
    }

    std::uint64_t limit_;
    std::uint64_t start_;
    char room_[kFront + 64 + kBack];
    char* block_ = room_;
    char* begin_ = room_ + kFront;
    char* at_ = begin_;
    char* end_ = room_ + sizeof room_ - kBack;
};

inline bool IsDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// The number written by the eight bytes of `digits`, each a digit's value (0 to 9), the first in
// the lowest byte.
inline std::uint64_t EightDigits(std::uint64_t digits) {
    digits = digits * 10 + (digits >> 8);  // pairs
    return (((digits & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
            (((digits >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
           32;
}

// Adds to `magnitude` the digits from `at` in `run`, up to `last`, and returns where they end;
// `span` bytes of `run` lie in memory. The first few one by one, as most numbers end there and
// their value then reaches what reads on from it (a fraction, say) soonest; a longer run eight
// at a time while eight lie in memory, its end found by a mask rather than by a branch per digit,
// which runs of varied lengths mispredict.
inline std::size_t TakeDigits(const char* run, std::size_t at, std::size_t last, std::size_t span,
                              std::uint64_t& magnitude) {
    static constexpr std::uint64_t kTens[] = {1,      10,      100,      1000,     10000,
                                              100000, 1000000, 10000000, 100000000};
    const std::size_t few = std::min(last, at + 4);
    while (at < few && IsDigit(run[at]))
        magnitude = magnitude * 10 + static_cast<unsigned>(run[at++] - '0');
    if (at != few) return at;
    while (at + 8 <= span) {
        std::uint64_t word;
        std::memcpy(&word, run + at, 8);
        if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) word = __builtin_bswap64(word);
        const std::uint64_t values = word ^ 0x3030303030303030u;  // a digit's byte is its value
        // A byte's high bit when it is no digit: above 9, or above 0x7F. A carry out of a byte
        // above 0x89 reaches only the bytes after it, past the first that is no digit.
        const std::uint64_t others =
            ((values + 0x7676767676767676u) | values) & 0x8080808080808080u;
        std::size_t count = others == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(others)) / 8;
        count = std::min(count, last - at);
        if (count == 0) return at;
        magnitude = magnitude * kTens[count] + EightDigits(values << (64 - 8 * count));
        at += count;
        if (count != 8) return at;
    }
    while (at < last && IsDigit(run[at]))
        magnitude = magnitude * 10 + static_cast<unsigned>(run[at++] - '0');
    return at;
}

// Where an integer stops fitting: past `cut`, or at `cut` before a digit above `last`.
constexpr std::uint64_t kPlusCut = 1844674407370955161u;  // (2^64 - 1) / 10
constexpr std::uint64_t kMinusCut = 922337203685477580u;  // 2^63 / 10
constexpr std::uint64_t kExactMantissa = 1ull << 53;      // doubles hold every integer up to it
constexpr std::uint64_t kFullMantissa = 1000000000000000000u;  // 10^18: one more digit fits

// The unsigned number `text` as a double; false past the largest double. Below the smallest it
// is a zero.
inline bool ToDouble(const char* text, const char* end, double& value) {
    const std::errc error = std::from_chars(text, end, value).ec;
    if (error == std::errc()) return true;
    if (error != std::errc::result_out_of_range) return false;
    long double wide = 0;
    std::from_chars(text, end, wide);
    if (std::fabs(wide) > 1) return false;
    value = 0;
    return true;
}

// The number after its integer part, which has been read into `magnitude`; `large` when it does
// not fit. Follows RapidJSON's scan step by step, since its refusals depend on it: a large
// integer refused once its running double passes DBL_MAX / 10, a positive exponent above 308
// plus the fraction digits that RapidJSON counts (those while its significand is below 2^53, then
// up to the 17th significant digit). The value itself is kept exactly: the first 19 significant
// digits in `mantissa`, the rest in `extra`, and the power of ten they scale by.
template <class Input, class Handler>
[[gnu::always_inline]] inline NumberResult ScanRest(Input& in, Handler& handler,
                                                    std::uint64_t limit, std::uint64_t start,
                                                    bool minus, std::uint64_t magnitude,
                                                    bool large) {
    ExtraDigits extra(limit, start);
    std::uint64_t mantissa = magnitude;
    std::int64_t power = 0;
    const auto keep = [&](char digit) {
        if (mantissa < kFullMantissa)
            mantissa = mantissa * 10 + static_cast<unsigned>(digit - '0');
        else
            extra.Push(digit);
    };
    int significant = static_cast<int>(in.Tell() - start) - (minus ? 1 : 0) - 1;
    char c = in.Peek();
    if (large) {
        significant = 17;
        double running = static_cast<double>(magnitude);
        for (; IsDigit(c); in.Take(), c = in.Peek()) {
            if (running >= 1.7976931348623157e307)
                return {rapidjson::kParseErrorNumberTooBig, start};
            running = running * 10 + (c - '0');
            keep(c);
        }
    }

    std::int64_t counted = 0;  // the fraction digits that RapidJSON counts
    if (c == '.') {
        in.Take();
        c = in.Peek();
        if (!IsDigit(c)) return {rapidjson::kParseErrorNumberMissFraction, in.Tell()};
        if (!large) {
            for (; IsDigit(c) && mantissa < kExactMantissa; in.Take(), c = in.Peek()) {
                mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
                --power;
                if (mantissa != 0) ++significant;
            }
            counted = power;
        }
        for (; IsDigit(c); in.Take(), c = in.Peek()) {
            if (significant < 17) {
                --counted;
                ++significant;
            }
            keep(c);
            --power;
        }
    }

    std::int64_t exponent = 0;
    if (c == 'e' || c == 'E') {
        in.Take();
        c = in.Peek();
        const bool negative = c == '-';
        if (c == '+' || c == '-') {
            in.Take();
            c = in.Peek();
        }
        if (!IsDigit(c)) return {rapidjson::kParseErrorNumberMissExponent, in.Tell()};
        exponent = c - '0';
        in.Take();
        c = in.Peek();
        if (negative) {
            // Past this the value is zero anyway; the digits are read on without counting.
            for (; IsDigit(c); in.Take(), c = in.Peek())
                if (exponent < 214748364) exponent = exponent * 10 + (c - '0');
            exponent = -exponent;
        } else {
            const std::int64_t maxExponent = 308 - counted;
            while (IsDigit(c)) {
                exponent = exponent * 10 + (c - '0');
                in.Take();  // RapidJSON takes the digit that goes past the limit
                c = in.Peek();
                if (exponent > maxExponent) return {rapidjson::kParseErrorNumberTooBig, start};
            }
        }
    }
    power += exponent;

    // An exact mantissa and a power of ten that doubles hold exactly make one correctly rounded
    // operation; anything else goes to from_chars.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double value;
    if (extra.Empty() && mantissa <= kExactMantissa && power >= -22 && power <= 22) {
        const auto scaled = static_cast<double>(mantissa);
        value = power < 0 ? scaled / kPowers[-power] : scaled * kPowers[power];
        if (minus) value = -value;
    } else {
        // The same decimal value as the text read, hence the same correctly rounded double.
        char* end;
        const char* text = extra.Text(mantissa, power, end);
        if (!ToDouble(text, end, value)) return {rapidjson::kParseErrorNumberTooBig, start};
        if (minus) value = -value;
    }
    if (!handler.Double(value)) return {rapidjson::kParseErrorTermination, start};
    return {rapidjson::kParseErrorNone, 0};
}

// The adapter is read through a copy whose address goes nowhere, so that it stays in registers;
// through `in` itself, which the call below is given, every byte would be a store and a load.
// Texts longer than `limit` raise NumberTooLong, whatever else is wrong with them.
template <class Input, class Handler>
[[gnu::noinline]] NumberResult ReadRest(Input& in, Handler& handler, std::uint64_t limit,
                                        std::uint64_t start, bool minus, std::uint64_t magnitude,
                                        bool large) {
    Input copy(in);
    const NumberResult result = ScanRest(copy, handler, limit, start, minus, magnitude, large);
    in = copy;
    if (in.Tell() - start > limit) throw NumberTooLong{start};
    return result;
}

// The number whose integer part, from `start`, the input has just passed, `next` the byte after
// it: the rest of the number when there is more (or the part is `large`), else the integer.
template <class Input, class Handler>
[[gnu::always_inline]] inline NumberResult AfterIntegerPart(Input& in, Handler& handler,
                                                            std::uint64_t limit,
                                                            std::uint64_t start, bool minus,
                                                            std::uint64_t magnitude, bool large,
                                                            char next) {
    if (large || next == '.' || next == 'e' || next == 'E')
        return ReadRest(in, handler, limit, start, minus, magnitude, large);
    const bool stored =
        minus ? handler.Int64(static_cast<std::int64_t>(0 - magnitude)) : handler.Uint64(magnitude);
    if (!stored) return {rapidjson::kParseErrorTermination, start};
    return {rapidjson::kParseErrorNone, 0};
}

// Reads the number the input stands at, passing it to the handler's Int64, Uint64 or Double.
// Integers from -2^63 to 2^64 - 1 are integers, every other number a double; past the largest
// double is refused. Texts longer than `limit` raise NumberTooLong.
template <class Input, class Handler>
[[gnu::always_inline]] inline NumberResult ReadNumber(Input& in, Handler& handler,
                                                      std::uint64_t limit) {
    // An integer part of up to eighteen digits that ends inside the window is read where it lies
    // and taken at once; anything else, refusals included, byte by byte below from the start.
    const char* run;
    const std::size_t span = in.Span(run);
    if (span != 0) {
        const bool minus = run[0] == '-';
        std::size_t at = minus ? 1 : 0;
        // Eighteen digits stay below 2^63, whatever the sign; the byte after them must lie before
        // the window's last.
        const std::size_t last = std::min<std::size_t>(span - 1, at + 18);
        std::uint64_t magnitude = 0;
        if (at < last && run[at] == '0') {
            ++at;
        } else {
            const std::size_t first = at;
            at = TakeDigits(run, at, last, span, magnitude);
            // Below -2^63 is a double.
            if (at == first || IsDigit(run[at])) at = 0;
        }
        if (at != 0) {
            const std::uint64_t start = in.Tell();
            in.TakeSpan(at);
            return AfterIntegerPart(in, handler, limit, start, minus, magnitude, false, run[at]);
        }
    }
    Input copy(in);  // see ReadRest
    const std::uint64_t start = copy.Tell();
    const bool minus = copy.Peek() == '-';
    if (minus) copy.Take();
    std::uint64_t magnitude = 0;
    bool large = false;
    char c = copy.Peek();
    if (c == '0') {
        copy.Take();
        c = copy.Peek();
    } else if (IsDigit(c)) {
        const std::uint64_t cut = minus ? kMinusCut : kPlusCut;
        const char last = minus ? '8' : '5';
        do {
            if (magnitude >= cut && (magnitude != cut || c > last)) {
                large = true;
                break;
            }
            magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
            copy.Take();
            c = copy.Peek();
        } while (IsDigit(c));
    } else {
        in = copy;
        return {rapidjson::kParseErrorValueInvalid, in.Tell()};
    }
    in = copy;
    return AfterIntegerPart(in, handler, limit, start, minus, magnitude, large, c);
}

}  // namespace Quorvex::Core::detail
