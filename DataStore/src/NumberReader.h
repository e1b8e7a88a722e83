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
// refusals and byte-for-byte reading, in place of its own scan: integers are converted as they
// are read, and only the text of the other numbers is kept, for from_chars, which rounds
// correctly (RapidJSON's full-precision path turns 0e200 into garbage, its default is inexact).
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

// The text of a number that is not a plain integer. Most fit the room inside; a longer one moves
// to the heap, up to `limit` bytes.
class NumberText {
public:
    NumberText(std::uint64_t limit, std::uint64_t start) : limit_(limit), start_(start) {}
    ~NumberText() {
        if (begin_ != room_) std::free(begin_);
    }
    NumberText(const NumberText&) = delete;
    NumberText& operator=(const NumberText&) = delete;

    [[gnu::always_inline]] void Push(char c) {
        if (at_ == end_) Grow();
        *at_++ = c;
    }
    const char* Begin() const { return begin_; }
    const char* End() const { return at_; }

private:
    [[gnu::noinline, gnu::cold]] void Grow() {
        const auto size = static_cast<std::size_t>(at_ - begin_);
        if (size >= limit_) throw NumberTooLong{start_};
        const auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(size * 2, limit_));
        void* grown = begin_ == room_ ? std::malloc(capacity) : std::realloc(begin_, capacity);
        if (grown == nullptr) throw std::bad_alloc();
        if (begin_ == room_) std::memcpy(grown, room_, size);
        begin_ = static_cast<char*>(grown);
        at_ = begin_ + size;
        end_ = begin_ + capacity;
    }

    std::uint64_t limit_;
    std::uint64_t start_;
    char room_[64];
    char* begin_ = room_;
    char* at_ = room_;
    char* end_ = room_ + sizeof room_;
};

inline bool IsDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// Where an integer stops fitting: past `cut`, or at `cut` before a digit above `last`.
constexpr std::uint64_t kPlusCut = 1844674407370955161u;   // (2^64 - 1) / 10
constexpr std::uint64_t kMinusCut = 922337203685477580u;   // 2^63 / 10
constexpr std::uint64_t kExactMantissa = 1ull << 53;       // doubles hold every integer up to it

// The number as a double; false past the largest double. Below the smallest it is a zero.
inline bool ToDouble(const char* begin, const char* end, bool minus, double& value) {
    const std::errc error = std::from_chars(begin, end, value).ec;
    if (error == std::errc()) return true;
    if (error != std::errc::result_out_of_range) return false;
    long double wide = 0;
    std::from_chars(begin, end, wide);
    if (std::fabs(wide) > 1) return false;
    value = minus ? -0.0 : 0.0;
    return true;
}

// The number after its integer part, which has been read into `magnitude` and is not kept as
// text; `large` when it does not fit. Follows RapidJSON's scan step by step, since its refusals
// depend on it: a large integer refused once its running double passes DBL_MAX / 10, a positive
// exponent above 308 plus the fraction digits it counts.
template <class Input, class Handler>
[[gnu::always_inline]] inline NumberResult ScanRest(Input& in, Handler& handler,
                                                    std::uint64_t limit, std::uint64_t start,
                                                    bool minus, std::uint64_t magnitude,
                                                    bool large) {
    NumberText text(limit, start);
    if (minus) text.Push('-');
    char digits[20];
    const char* digitsEnd = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    for (const char* d = digits; d != digitsEnd; ++d) text.Push(*d);
    const auto take = [&] {
        text.Push(in.Take());
        return in.Peek();
    };

    // RapidJSON's count of significant digits, which decides which fraction digits lower the
    // limit of the exponent; it stops at 17, which a large integer has passed.
    int significant = large ? 17 : static_cast<int>(digitsEnd - digits) - 1;
    char c = in.Peek();
    if (large) {
        double running = static_cast<double>(magnitude);
        for (; IsDigit(c); c = take()) {
            if (running >= 1.7976931348623157e307) return {rapidjson::kParseErrorNumberTooBig, start};
            running = running * 10 + (c - '0');
        }
    }

    // All digits in `mantissa`, which is then exact for up to 2^53.
    bool exact = !large;
    std::uint64_t mantissa = magnitude;
    std::int64_t fractionExponent = 0;
    if (c == '.') {
        c = take();
        if (!IsDigit(c)) return {rapidjson::kParseErrorNumberMissFraction, in.Tell()};
        if (!large) {
            for (; IsDigit(c) && mantissa < kExactMantissa; c = take()) {
                mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
                --fractionExponent;
                if (mantissa != 0) ++significant;
            }
        }
        for (; IsDigit(c); c = take()) {
            exact = false;
            if (significant < 17) {
                --fractionExponent;
                ++significant;
            }
        }
    }

    std::int64_t exponent = 0;
    if (c == 'e' || c == 'E') {
        c = take();
        const bool negative = c == '-';
        if (c == '+' || c == '-') c = take();
        if (!IsDigit(c)) return {rapidjson::kParseErrorNumberMissExponent, in.Tell()};
        exponent = c - '0';
        c = take();
        if (negative) {
            // Past this the value is zero anyway; the digits are read on without counting.
            for (; IsDigit(c); c = take())
                if (exponent < 214748364) exponent = exponent * 10 + (c - '0');
            exponent = -exponent;
        } else {
            const std::int64_t maxExponent = 308 - fractionExponent;
            while (IsDigit(c)) {
                exponent = exponent * 10 + (c - '0');
                c = take();  // RapidJSON takes the digit that goes past the limit
                if (exponent > maxExponent) return {rapidjson::kParseErrorNumberTooBig, start};
            }
        }
    }

    // An exact mantissa and a power of ten that doubles hold exactly make one correctly rounded
    // operation; anything else goes to from_chars.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const std::int64_t power = exponent + fractionExponent;
    double value;
    if (exact && mantissa <= kExactMantissa && power >= -22 && power <= 22) {
        const auto scaled = static_cast<double>(mantissa);
        value = power < 0 ? scaled / kPowers[-power] : scaled * kPowers[power];
        if (minus) value = -value;
    } else if (!ToDouble(text.Begin(), text.End(), minus, value)) {
        return {rapidjson::kParseErrorNumberTooBig, start};
    }
    if (!handler.Double(value)) return {rapidjson::kParseErrorTermination, start};
    return {rapidjson::kParseErrorNone, 0};
}

// The adapter is read through a copy whose address goes nowhere, so that it stays in registers;
// through `in` itself, which the call below is given, every byte would be a store and a load.
template <class Input, class Handler>
[[gnu::noinline]] NumberResult ReadRest(Input& in, Handler& handler, std::uint64_t limit,
                                        std::uint64_t start, bool minus, std::uint64_t magnitude,
                                        bool large) {
    Input copy(in);
    const NumberResult result = ScanRest(copy, handler, limit, start, minus, magnitude, large);
    in = copy;
    return result;
}

// Reads the number the input stands at, passing it to the handler's Int64, Uint64 or Double.
// Integers from -2^63 to 2^64 - 1 are integers, every other number a double; past the largest
// double is refused. Texts longer than `limit` raise NumberTooLong.
template <class Input, class Handler>
[[gnu::always_inline]] inline NumberResult ReadNumber(Input& in, Handler& handler,
                                                      std::uint64_t limit) {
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
    if (large || c == '.' || c == 'e' || c == 'E')
        return ReadRest(in, handler, limit, start, minus, magnitude, large);
    const bool stored = minus ? handler.Int64(static_cast<std::int64_t>(0 - magnitude))
                              : handler.Uint64(magnitude);
    if (!stored) return {rapidjson::kParseErrorTermination, start};
    return {rapidjson::kParseErrorNone, 0};
}

}  // namespace Quorvex::Core::detail
