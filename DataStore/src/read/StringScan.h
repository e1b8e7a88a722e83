#pragma once

#include "EscapeCodes.h"

#include <rapidjson/error/error.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Gathered keeps the first byte lowest");

namespace Quorvex::Core::detail {

// The bytes of the string or member name being read, kept across one whole read so that it
// allocates only when a longer text comes than any before. Short texts, most names and escaped
// strings, stay in the buffer's own first bytes and take nothing from the heap.
class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    ~TextBuffer() {
        if (begin_ != own_) std::free(begin_);
    }

    const char* data() const { return begin_; }
    std::size_t size() const { return size_; }
    // Bytes it holds on the heap.
    std::size_t HeapBytes() const { return begin_ == own_ ? 0 : capacity_; }
    void clear() { size_ = 0; }

    // Appends `count` bytes, keeping the text at most `limit` bytes long; false, with nothing
    // added, when it would be longer. Throws std::bad_alloc, keeping what it held. `limit` is
    // checked only when the room grows, so it must not lie below the first room (256 bytes); the
    // reader's is 2^32-2.
    [[gnu::always_inline]] bool Append(const char* bytes, std::size_t count, std::size_t limit) {
        if (!Reserve(count, limit)) return false;
        std::memcpy(begin_ + size_, bytes, count);
        size_ += count;
        return true;
    }

    // For writing in place: room for `count` more bytes past the text, within `limit` bytes in
    // all; false, with nothing changed, when that would pass it. Throws std::bad_alloc.
    [[gnu::always_inline]] bool Reserve(std::size_t count, std::size_t limit) {
        return count <= capacity_ - size_ || Grow(count, limit);
    }
    char* end() { return begin_ + size_; }
    char* roomEnd() { return begin_ + capacity_; }
    // The text is now what lies before `end`, which lies within the room.
    void SetEnd(char* end) { size_ = static_cast<std::size_t>(end - begin_); }

private:
    [[gnu::noinline]] bool Grow(std::size_t count, std::size_t limit) {
        if (count > limit - size_) return false;
        const std::size_t needed = size_ + count;
        std::size_t capacity = capacity_ < kFirst ? kFirst : capacity_;
        while (capacity < needed) capacity = capacity > limit / 2 ? limit : capacity * 2;
        const bool own = begin_ == own_;
        void* grown = own ? std::malloc(capacity) : std::realloc(begin_, capacity);
        if (grown == nullptr) throw std::bad_alloc();
        if (own) std::memcpy(grown, own_, size_);
        begin_ = static_cast<char*>(grown);
        capacity_ = capacity;
        return true;
    }

    static constexpr std::size_t kFirst = 256;
    static constexpr std::size_t kOwn = 128;
    char* begin_ = own_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kOwn;
    char own_[kOwn];
};

// How a string's text ended. `error` is kParseErrorNone once the closing quote is taken,
// kParseErrorTermination when the text is longer than the limit, and otherwise RapidJSON's code
// for the refused text, which lies at `offset`. A read text is the `length` bytes at `text`: in
// the buffer, or in the input's window when it had no escape; valid until the input next moves.
struct ScannedString {
    const char* text = nullptr;
    std::size_t length = 0;
    rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
    std::size_t offset = 0;
};

// What each escape letter after a backslash stands for; zero for a letter that is no escape.
struct EscapeTable {
    char of[128] = {};
    constexpr EscapeTable() {
        of[int('"')] = '"';
        of[int('\\')] = '\\';
        of[int('/')] = '/';
        of[int('b')] = '\b';
        of[int('f')] = '\f';
        of[int('n')] = '\n';
        of[int('r')] = '\r';
        of[int('t')] = '\t';
    }
};
constexpr EscapeTable kEscaped;

// Whether `c` stands for itself in a string: no quote, backslash or control character.
[[gnu::always_inline]] inline bool IsPlain(char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
}

// How many of the eight bytes, from the lowest, come before the first that is not plain. A borrow
// can mark a byte above a marked one, never below, so the lowest mark is exact.
inline unsigned PlainOfEight(std::uint64_t bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    auto zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    const std::uint64_t marks = ((bytes - 0x20 * kOnes) & ~bytes & kHigh) |
                                zero(bytes ^ ('"' * kOnes)) | zero(bytes ^ ('\\' * kOnes));
    return marks == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(marks)) / 8;
}

#ifdef __SSE2__
// A bit for each of the sixteen bytes that is not plain, the first byte's lowest.
[[gnu::always_inline]] inline unsigned StopMask(__m128i chunk) {
    // A control byte is one that the unsigned minimum with 0x1F leaves as it is.
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                  _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
                     _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1F)), chunk));
    return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

// How many of the `count` bytes at `bytes` come before the first that is not plain: sixteen a
// step with SSE2, eight without, and the last few one by one. Reads none past `count`.
[[gnu::always_inline]] inline std::size_t PlainRun(const char* bytes, std::size_t count) {
    std::size_t at = 0;
#ifdef __SSE2__
    for (; count - at >= 16; at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const unsigned mask = StopMask(chunk);
        if (mask != 0) return at + static_cast<unsigned>(__builtin_ctz(mask));
    }
#endif
    for (; count - at >= 8; at += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, bytes + at, 8);
        const unsigned plain = PlainOfEight(eight);
        if (plain != 8) return at + plain;
    }
    while (at != count && IsPlain(bytes[at])) ++at;
    return at;
}

// Stores the sixteen bytes at `from` at `to`; returns how many of them come before the first that
// is not plain, 16 when all are.
[[gnu::always_inline]] inline unsigned CopyPlain16(const char* from, char* to) {
#ifdef __SSE2__
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), chunk);
    const unsigned mask = StopMask(chunk);
    return mask == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(mask));
#else
    std::uint64_t low, high;
    std::memcpy(&low, from, 8);
    std::memcpy(&high, from + 8, 8);
    std::memcpy(to, from, 16);
    const unsigned plain = PlainOfEight(low);
    return plain != 8 ? plain : 8 + PlainOfEight(high);
#endif
}

// Bytes on their way into a TextBuffer, eight at a time. Gathered in a register, so that the
// per-byte loop stores nothing but the stream's own position: a store through a char pointer may
// alias anything, and one per byte made the compiler reload every field it had around it.
class Gathered {
public:
    // False when the text would pass the limit.
    [[gnu::always_inline]] bool Add(char c, TextBuffer& buffer, std::size_t limit) {
        word_ |= std::uint64_t{static_cast<unsigned char>(c)} << shift_;
        shift_ += 8;
        return shift_ < 64 || Flush(buffer, limit);
    }
    // Takes bytes that stand for themselves (no quote, backslash or control character) from
    // `in` until it holds eight or the next byte is not one: the loop of an input without a
    // window, kept free of the flushing.
    template <class Input>
    [[gnu::always_inline]] void TakePlain(Input& in) {
        while (shift_ < 64) {
            const char c = in.Peek();
            if (!IsPlain(c)) return;
            in.Take();
            word_ |= std::uint64_t{static_cast<unsigned char>(c)} << shift_;
            shift_ += 8;
        }
    }
    bool Full() const { return shift_ == 64; }
    // Appends what it holds; false when the text would pass the limit.
    [[gnu::always_inline]] bool Flush(TextBuffer& buffer, std::size_t limit) {
        if (shift_ == 0) return true;
        char bytes[8];
        for (unsigned i = 0; i < 8; ++i) bytes[i] = static_cast<char>(word_ >> (8 * i));
        const std::size_t count = shift_ / 8;
        word_ = 0;
        shift_ = 0;
        return buffer.Append(bytes, count, limit);
    }

private:
    std::uint64_t word_ = 0;  // the bytes in order from the lowest
    unsigned shift_ = 0;      // eight bits for each byte held
};

// The four hex digits of a \u escape, taken as RapidJSON does: up to the first that is none.
template <class Input>
[[gnu::always_inline]] inline bool Hex4(Input& in, unsigned& codepoint) {
    codepoint = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned digit;
        if (!HexDigit(in.Peek(), digit)) return false;
        codepoint = codepoint << 4 | digit;
        in.Take();
    }
    return true;
}

// The four hex digits of the escape after a high surrogate, which must make a low one (DC00 to
// DFFF). Each is judged before it is taken, so the reader stops at the first that no low
// surrogate continues with: kParseErrorStringUnicodeEscapeInvalidHex when it is no hex digit,
// kParseErrorStringUnicodeSurrogateInvalid when it is one.
template <class Input>
[[gnu::always_inline]] inline rapidjson::ParseErrorCode LowSurrogate(Input& in, unsigned& low) {
    auto refuse = [](char c) {
        unsigned digit;
        return HexDigit(c, digit) ? rapidjson::kParseErrorStringUnicodeSurrogateInvalid
                                  : rapidjson::kParseErrorStringUnicodeEscapeInvalidHex;
    };
    // A D, then C to F, then any two hex digits. Or-ing 0x20 turns a capital into its small
    // letter and no other byte into d or c to f.
    const char first = in.Peek();
    if ((first | 0x20) != 'd') return refuse(first);
    in.Take();
    const char second = in.Peek();
    const unsigned fromC = static_cast<unsigned char>(second | 0x20) - unsigned{'c'};
    if (fromC > 3) return refuse(second);
    in.Take();
    low = 0xDC + fromC;
    for (int i = 0; i < 2; ++i) {
        unsigned digit;
        if (!HexDigit(in.Peek(), digit)) return rapidjson::kParseErrorStringUnicodeEscapeInvalidHex;
        low = low << 4 | digit;
        in.Take();
    }
    return rapidjson::kParseErrorNone;
}

// How far ScanBytes went: `taken` bytes, and `done` when they end with the closing quote.
struct BytesScanned {
    std::size_t taken;
    bool done;
};

// The part of a string's text that lies in the `span` bytes at `run`, the input's window from the
// byte looked at (2 bytes at least), read without the stream: plain bytes sixteen at a time,
// stored as they are checked, and well-formed escapes decoded where they lie. Done when it took
// the closing quote: the text is in `result`, in place when it had no escape and `buffer` was
// empty. Otherwise it stopped at a byte it leaves to the stream's steps: one to refuse, an escape
// near the window's end, or the window's last bytes (taking the last may refill the window); the
// buffer then holds the text before it. Throws std::bad_alloc.
[[gnu::always_inline]] inline BytesScanned ScanBytes(const char* run, std::size_t span,
                                                     TextBuffer& buffer, std::size_t limit,
                                                     ScannedString& result) {
    const char* const end = run + span - 1;  // the last byte is left to the stream
    const char* at = run;
    if (buffer.size() == 0) {
        const std::size_t plain = PlainRun(run, span - 1);
        if (run[plain] == '"' && plain + 1 < span) {
            // No escape: the text stays where it lies.
            if (plain > limit) {
                // Refused, with the stream past the limit's bytes, as the byte steps leave it.
                result.error = rapidjson::kParseErrorTermination;
                return {limit + 1, true};
            }
            result.text = run;
            result.length = plain;
            return {plain + 1, true};
        }
        // Too long: the stream's steps refuse it.
        if (plain != 0 && !buffer.Append(run, plain, limit)) return {0, false};
        at += plain;
    }
    // Room for a chunk and the longest escape's bytes, checked once for both.
    constexpr std::ptrdiff_t kRoom = 32;
    char* out = buffer.end();
    char* roomEnd = buffer.roomEnd();
    auto stop = [&] {
        buffer.SetEnd(out);
        return BytesScanned{static_cast<std::size_t>(at - run), false};
    };
    for (;;) {
        unsigned plain;
        do {
            if (roomEnd - out < kRoom) {
                buffer.SetEnd(out);
                if (!buffer.Reserve(kRoom, limit)) return stop();
                out = buffer.end();
                roomEnd = buffer.roomEnd();
            }
            if (end - at < 16) return stop();
            plain = CopyPlain16(at, out);
            at += plain;
            out += plain;
        } while (plain == 16);
        // `at` is no plain byte, and lies before `end`.
        const char c = *at;
        if (c == '"') {
            buffer.SetEnd(out);
            result.text = buffer.data();
            result.length = buffer.size();
            return {static_cast<std::size_t>(at + 1 - run), true};
        }
        // The longest escape, a surrogate pair, is twelve bytes.
        if (c != '\\' || end - at < 12) return stop();
        const char e = at[1];
        const char escaped = static_cast<unsigned char>(e) < 128 ? kEscaped.of[int(e)] : 0;
        if (escaped != 0) {
            *out++ = escaped;
            at += 2;
            continue;
        }
        unsigned codepoint;
        if (e != 'u' || !Hex4At(at + 2, codepoint)) return stop();
        if (codepoint >= 0xD800 && codepoint <= 0xDBFF) {
            unsigned low;
            if (at[6] != '\\' || at[7] != 'u' || !Hex4At(at + 8, low) || low < 0xDC00 ||
                low > 0xDFFF)
                return stop();
            codepoint = (((codepoint - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
            at += 12;
        } else {
            at += 6;
        }
        out = PutUtf8(out, codepoint);
    }
}

// ScanBytes on the window of `in`, which it then moves past what was taken. True when the text
// is complete.
template <class Input>
[[gnu::always_inline]] inline bool ScanWindow(Input& in, TextBuffer& buffer, std::size_t limit,
                                              ScannedString& result) {
    const char* run;
    const std::size_t span = in.Span(run);
    if (span <= 1) return false;
    const BytesScanned scanned = ScanBytes(run, span, buffer, limit, result);
    if (scanned.taken != 0) in.TakeSpan(scanned.taken);
    return scanned.done;
}

// ScanWindow for `in` standing at a string's opening quote, which it takes with the text: one
// step of the stream for a short string, not two. True when the text is complete.
template <class Input>
[[gnu::always_inline]] inline bool ScanWindowAfterQuote(Input& in, TextBuffer& buffer,
                                                        std::size_t limit, ScannedString& result) {
    const char* run;
    const std::size_t span = in.Span(run);
    if (span <= 2) {
        in.Take();
        return ScanWindow(in, buffer, limit, result);
    }
    const BytesScanned scanned = ScanBytes(run + 1, span - 1, buffer, limit, result);
    in.TakeSpan(scanned.taken + 1);
    return scanned.done;
}

// Reads the rest of a JSON string's text from `in`, which stands inside it with the text before
// in `buffer` (as ScanWindow leaves them), up to and with the closing quote, as RapidJSON's
// reader does without encoding checks: the same escapes, surrogate pairs (a lone low surrogate is
// encoded as it is), refusals, error offsets and stream positions after each, except that the
// escape after a high surrogate is refused at its first byte that no low surrogate continues
// with, and nothing past it is read. The window's parts go through ScanWindow again, the rest
// byte by byte. Input is a reader stream (Peek, Take, Tell, Span, TakeSpan) that the caller keeps
// in registers. Throws what the stream throws and std::bad_alloc.
template <class Input>
[[gnu::always_inline]] inline ScannedString ScanRest(Input& in, TextBuffer& buffer,
                                                     std::size_t limit) {
    Gathered out;
    ScannedString result;
    auto refuse = [&](rapidjson::ParseErrorCode error, std::size_t offset) {
        result.error = error;
        result.offset = offset;
        return result;
    };
    for (;;) {
        // Most bytes are read from the window's memory; the steps below take the rest.
        if (!out.Flush(buffer, limit)) return refuse(rapidjson::kParseErrorTermination, 0);
        if (ScanWindow(in, buffer, limit, result)) return result;
        out.TakePlain(in);
        if (out.Full()) {
            if (!out.Flush(buffer, limit)) return refuse(rapidjson::kParseErrorTermination, 0);
            continue;
        }
        const char c = in.Peek();
        if (c == '"') {
            in.Take();
            if (!out.Flush(buffer, limit)) return refuse(rapidjson::kParseErrorTermination, 0);
            result.text = buffer.data();
            result.length = buffer.size();
            return result;
        }
        if (c != '\\') {
            // The end of the input reads as a zero byte.
            return refuse(c == '\0' ? rapidjson::kParseErrorStringMissQuotationMark
                                    : rapidjson::kParseErrorStringEscapeInvalid,
                          in.Tell());
        }
        const std::size_t escape = in.Tell();  // refusals of an escape name its backslash
        in.Take();
        const char e = in.Peek();
        const char escaped = static_cast<unsigned char>(e) < 128 ? kEscaped.of[int(e)] : 0;
        if (escaped != 0) {
            in.Take();
            if (!out.Add(escaped, buffer, limit))
                return refuse(rapidjson::kParseErrorTermination, 0);
            continue;
        }
        if (e != 'u') return refuse(rapidjson::kParseErrorStringEscapeInvalid, escape);
        in.Take();
        unsigned codepoint;
        if (!Hex4(in, codepoint))
            return refuse(rapidjson::kParseErrorStringUnicodeEscapeInvalidHex, escape);
        if (codepoint >= 0xD800 && codepoint <= 0xDBFF) {
            if (in.Peek() != '\\')
                return refuse(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, escape);
            in.Take();
            if (in.Peek() != 'u')
                return refuse(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, escape);
            in.Take();
            unsigned low;
            const rapidjson::ParseErrorCode error = LowSurrogate(in, low);
            if (error != rapidjson::kParseErrorNone) return refuse(error, escape);
            codepoint = (((codepoint - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
        }
        // UTF-8, as many bytes as the code point needs.
        char utf8[4];
        const char* const utf8End = PutUtf8(utf8, codepoint);
        bool fits = true;
        for (const char* at = utf8; fits && at != utf8End; ++at) fits = out.Add(*at, buffer, limit);
        if (!fits) return refuse(rapidjson::kParseErrorTermination, 0);
    }
}

}  // namespace Quorvex::Core::detail
