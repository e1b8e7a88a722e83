#pragma once

#include <Quorvex/Core/DataStore.h>

#include "../JsonLimits.h"
#include "../MapNodes.h"
#include "../StoreAccess.h"
#include "DoubleText.h"
#include "IntegerText.h"
#include "OutputSink.h"
#include "WriteCheck.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Quorvex::Core {
namespace {

using Type = DataStore::Type;

// The two layouts of the text. Compact has no whitespace at all. Indented is RapidJSON's
// PrettyWriter's: each member and element on a line of its own, indented by `indent` spaces per
// level, a space after a member's colon, and the closing bracket of a container that has any on a
// line of its own; an empty container stays {} or []. Compact does nothing in Enter, Leave and
// Break, so that its walk compiles to what it was before indenting shared it.
struct Compact {
    void Enter() {}
    void Leave() {}
    template <class Run>
    void Break(Run&) const {}
    template <class Run>
    void Colon(Run& out) const {
        out.Put(':');
    }
};
struct Indented {
    unsigned indent;
    unsigned depth = 0;  // of the container being written, the root's 1

    void Enter() { ++depth; }
    void Leave() { --depth; }
    // A line break and the indentation of the current depth.
    template <class Run>
    void Break(Run& out) const {
        out.Put('\n');
        for (unsigned spaces = indent * depth; spaces != 0; --spaces) out.Put(' ');
    }
    template <class Run>
    void Colon(Run& out) const {
        out.Put(':');
        out.Put(' ');
    }
};

// How the writer knows that the tree can be written. Before: CheckWritable walked it first, and
// listed its members in writing order, which the writer reads off and fetches ahead. Inline: the
// writer checks each value as it comes to it, as CheckWritable would (so the first fault is the
// same one), and throws WriteRefusal there; for a stream that can take its bytes back, which saves
// a second walk of the whole tree with all its cache misses.
enum class Checking { Before, Inline };

// The JsonException text that writing stopped at.
struct WriteRefusal {
    const char* text;
};

// The text of a tree in either layout, byte for byte what RapidJSON's Writer or PrettyWriter
// makes of it (its double formatter, its escape table), sent to Sink's one-byte Write. The walk
// knows where commas and colons go, so it keeps no level stack. Each container's loop keeps one
// ByteRun, a local whose address never escapes, so that its state stays in registers; it reloads
// after a nested one.
template <class Sink, class Layout, Checking kChecking = Checking::Before>
class TextWriter {
public:
    // `members` as MemberOrder gave them for this tree; null when checking inline. What becomes of
    // NaN and infinities: with the check before, they are written.
    TextWriter(Sink& sink, const Member* const* members, Layout layout,
               NonFinite nonFinite = NonFinite::Write)
        : sink_(sink), next_(members), layout_(layout), nonFinite_(nonFinite) {}

    void Write(const DataStore& store) {
        if (IsContainer(store)) {
            Container(store);
        } else {
            Run out(sink_);
            Scalar(store, out);
        }
    }

private:
    using Run = ByteRun<Sink>;

    ZEL_WRITE_INLINE static void Put(Run& out, const char* bytes, std::size_t length) {
        out.Put(bytes, length);
    }

    static std::size_t Length(const char* begin, const char* end) {
        return static_cast<std::size_t>(end - begin);
    }

    static constexpr bool kInline = kChecking == Checking::Inline;

    [[noreturn, gnu::cold, gnu::noinline]] static void Refuse(const char* refusal) {
        throw WriteRefusal{refusal};
    }

    // Recursion is bounded by CheckWritable, or inline by the depth check.
    void Container(const DataStore& store) {
        using detail::StoreAccess;
        if constexpr (kInline) {
            // Only objects and arrays count as levels: a scalar inside the deepest container is
            // fine.
            if (++level_ > kMaxDepth) Refuse(kNestingTooDeep);
        }
        Run out(sink_);
        layout_.Enter();
        bool empty = true;
        if (store.GetType() == Type::Object) {
            out.Put('{');
            if (const DataStore::ObjectMap* members = StoreAccess::Members(store)) {
                if constexpr (kInline) {
                    if (members->size() > kMaxCount) Refuse(kTooLargeToWrite);
                    EveryMember(*members, out);
                } else {
                    for (std::size_t i = 0, count = members->size(); i != count; ++i) {
                        const Member& member = **next_;
                        Prefetch(next_[MemberOrder::kAhead]);
                        ++next_;
                        MemberText(member, i != 0, out);
                    }
                }
                empty = members->empty();
            }
            layout_.Leave();
            if (!empty) layout_.Break(out);
            out.Put('}');
        } else {
            out.Put('[');
            if (const DataStore::ArrayVector* elements = StoreAccess::Elements(store)) {
                if (kInline && elements->size() > kMaxCount) Refuse(kTooLargeToWrite);
                const DataStore* element = elements->data();
                const DataStore* const end = element + elements->size();
                if (element != end) {
                    layout_.Break(out);
                    Value(*element++, out);
                    empty = false;
                }
                for (; element != end; ++element) {
                    out.Put(',');
                    layout_.Break(out);
                    Value(*element, out);
                }
            }
            layout_.Leave();
            if (!empty) layout_.Break(out);
            out.Put(']');
        }
        if constexpr (kInline) --level_;
    }

    // The members of a map in key order, checked as they are written. A large map's nodes are
    // gathered first, several ranges stepped side by side, so that their misses overlap.
    void EveryMember(const DataStore::ObjectMap& members, Run& out) {
#if defined(__GLIBCXX__)
        if (members.size() >= kWideMap) {
            bool first = true;
            EveryWideMember(members, [&](const Member& member) {
                MemberText(member, !first, out);
                first = false;
                return true;
            });
            return;
        }
        const detail::NodeBase* const end = members.end()._M_node;
        bool comma = false;
        for (auto node = members.begin()._M_node; node != end; node = detail::NextNode(node)) {
            MemberText(detail::MemberAt(node), comma, out);
            comma = true;
        }
#else
        bool comma = false;
        for (const Member& member : members) {
            MemberText(member, comma, out);
            comma = true;
        }
#endif
    }

    // A member's key and value, after a comma when `comma`.
    ZEL_WRITE_INLINE void MemberText(const Member& member, bool comma, Run& out) {
        if (kInline && member.first.size() > kMaxLength) Refuse(kTooLargeToWrite);
        if constexpr (std::is_same_v<Layout, Compact>) {
            Key(out, member.first.data(), member.first.size(), comma);
        } else {
            if (comma) out.Put(',');
            layout_.Break(out);
            Text(out, member.first.data(), member.first.size());
            layout_.Colon(out);
        }
        Value(member.second, out);
    }

    ZEL_WRITE_INLINE void Value(const DataStore& child, Run& out) {
        if (IsContainer(child)) {
            Container(child);
            out.Reload();
        } else {
            Scalar(child, out);
        }
    }

    ZEL_WRITE_INLINE void Scalar(const DataStore& store, Run& out) {
        using detail::StoreAccess;
        switch (store.GetType()) {
            case Type::Bool:
                if (StoreAccess::Bool(store))
                    Put(out, "true", 4);
                else
                    Put(out, "false", 5);
                break;
            case Type::Int: {
                const std::int64_t value = StoreAccess::Int(store);
                if (char* to = out.Room(detail::kIntegerTextRoom)) {
                    out.Commit(detail::IntegerText(value, to));
                } else {
                    char buffer[detail::kIntegerTextRoom];
                    Put(out, buffer, Length(buffer, detail::IntegerText(value, buffer)));
                }
                break;
            }
            case Type::Double:
                Double(out, StoreAccess::Double(store));
                break;
            case Type::String:
                if (const std::string* text = StoreAccess::Text(store)) {
                    if (kInline && text->size() > kMaxLength) Refuse(kTooLargeToWrite);
                    Text(out, text->data(), text->size());
                } else {
                    Put(out, "\"\"", 2);
                }
                break;
            default:
                break;
        }
    }

    ZEL_WRITE_INLINE void Double(Run& out, double value) {
        if (!std::isfinite(value)) {
            if (nonFinite_ == NonFinite::Refuse) Refuse(kNonFiniteDouble);
            // Only printing gets here: RapidJSON's words for them.
            if (std::isnan(value))
                Put(out, "NaN", 3);
            else if (value < 0)
                Put(out, "-Infinity", 9);
            else
                Put(out, "Infinity", 8);
            return;
        }
        if (char* to = out.Room(detail::kDoubleTextRoom)) {
            out.Commit(detail::DoubleText(value, to));
        } else {
            char buffer[detail::kDoubleTextRoom];
            Put(out, buffer, Length(buffer, detail::DoubleText(value, buffer)));
        }
    }

    // RapidJSON's escapes: the two-character ones, \u00XX with capital hex digits for the other
    // control characters, every other byte as it is. Filled in place when the window has room for
    // the longest text the bytes can make, all escaped.
    ZEL_WRITE_INLINE static void Text(Run& out, const char* text, std::size_t length) {
        if (char* to = out.Room(length * kLongestEscape + 2 + kSpare)) {
            *to++ = '"';
            to = Escaped(to, text, length);
            *to++ = '"';
            out.Commit(to);
            return;
        }
        out.Put('"');
        for (const char* end = text + length; text != end; ++text) {
            const auto byte = static_cast<unsigned char>(*text);
            const char escape = kEscape[byte];
            if (__builtin_expect(escape == 0, 1)) {
                out.Put(*text);
                continue;
            }
            out.Put('\\');
            out.Put(escape);
            if (escape == 'u') {
                Put(out, "00", 2);
                out.Put(kHex[byte >> 4]);
                out.Put(kHex[byte & 15]);
            }
        }
        out.Put('"');
    }

    // A compact member's key with its colon, after a comma unless it is the first: filled in
    // place as one piece when the window has the room.
    ZEL_WRITE_INLINE static void Key(Run& out, const char* key, std::size_t length, bool comma) {
        if (char* to = out.Room(length * kLongestEscape + 4 + kSpare)) {
            *to = ',';
            to += comma;
            *to++ = '"';
            to = Escaped(to, key, length);
            to[0] = '"';
            to[1] = ':';
            out.Commit(to + 2);
            return;
        }
        if (comma) out.Put(',');
        Text(out, key, length);
        out.Put(':');
    }

    // The bytes of a string at `to`, escaped, and their end. Eight at a time: copied whole, and
    // only where a word holds a byte to escape does the copy stop at the first such byte; the
    // last few bytes as one short word. Needs room for every byte escaped and kSpare more.
    ZEL_WRITE_INLINE static char* Escaped(char* to, const char* text, std::size_t length) {
        const char* const end = text + length;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        while (end - text >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text, 8);
            std::memcpy(to, &word, 8);
            const std::uint64_t escapes = EscapedBytes(word);
            if (__builtin_expect(escapes == 0, 1)) {
                text += 8;
                to += 8;
                continue;
            }
            const int plain = __builtin_ctzll(escapes) / 8;
            text += plain;
            to = Escape(to + plain, static_cast<unsigned char>(*text++));
        }
        if (const auto rest = static_cast<std::size_t>(end - text); rest != 0) {
            const std::uint64_t word = length >= 8 ? LastBytes(end, rest) : ShortText(text, rest);
            if (__builtin_expect((EscapedBytes(word) & ((std::uint64_t(1) << 8 * rest) - 1)) == 0,
                                 1)) {
                std::memcpy(to, &word, 8);
                return to + rest;
            }
        }
#endif
        for (; text != end; ++text) {
            const auto byte = static_cast<unsigned char>(*text);
            if (__builtin_expect(kEscape[byte] == 0, 1))
                *to++ = *text;
            else
                to = Escape(to, byte);
        }
        return to;
    }

    // The high bit of each byte of `word` that is escaped: below 0x20, '"' or '\\'. A byte's
    // subtraction borrows from the byte above it only when the byte itself is marked, so marks
    // above the lowest may be false, but the lowest is true. The byte first in memory is the
    // lowest, so the lowest mark is the first byte to escape.
    ZEL_WRITE_INLINE static std::uint64_t EscapedBytes(std::uint64_t word) {
        constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = kOnes * 0x80;
        const std::uint64_t control = word - kOnes * 0x20;
        const std::uint64_t quote = (word ^ (kOnes * '"')) - kOnes;
        const std::uint64_t backslash = (word ^ (kOnes * '\\')) - kOnes;
        return (control | quote | backslash) & ~word & kHigh;
    }

    // The last `rest` < 8 bytes before `end`, which has eight bytes before it, as the low bytes
    // of a word, the others zero.
    ZEL_WRITE_INLINE static std::uint64_t LastBytes(const char* end, std::size_t rest) {
        std::uint64_t word;
        std::memcpy(&word, end - 8, 8);
        return word >> 8 * (8 - rest);
    }

    // The `rest` bytes at `text`, 1 to 7 and all it has, as the low bytes of a word, the others
    // zero: two overlapping loads of four, or three single bytes.
    ZEL_WRITE_INLINE static std::uint64_t ShortText(const char* text, std::size_t rest) {
        if (rest >= 4) {
            std::uint32_t low, high;
            std::memcpy(&low, text, 4);
            std::memcpy(&high, text + rest - 4, 4);
            return low | std::uint64_t(high) << 8 * (rest - 4);
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        return std::uint64_t(bytes[0]) | std::uint64_t(bytes[rest / 2]) << 8 * (rest / 2) |
               std::uint64_t(bytes[rest - 1]) << 8 * (rest - 1);
    }

    // The escape of `byte` at `to`, and its end.
    ZEL_WRITE_INLINE static char* Escape(char* to, unsigned char byte) {
        const char escape = kEscape[byte];
        to[0] = '\\';
        to[1] = escape;
        if (escape != 'u') return to + 2;
        to[2] = '0';
        to[3] = '0';
        to[4] = kHex[byte >> 4];
        to[5] = kHex[byte & 15];
        return to + 6;
    }

    static constexpr std::size_t kLongestEscape = 6;  // \u00XX
    // The short word at a string's end is stored whole: up to seven bytes past the text's.
    static constexpr std::size_t kSpare = 8;
    static constexpr char kHex[] = "0123456789ABCDEF";

    static constexpr char kEscape[256] = {
        'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f',  'r', 'u', 'u',
        'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  'u', 'u', 'u',
        0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,   0,   0,
    };

    // A member's key and value span two cache lines at most.
    // The padding past the last member is null, which prefetching skips.
    static void Prefetch(const Member* member) {
        if (member == nullptr) return;
        __builtin_prefetch(member);
        __builtin_prefetch(reinterpret_cast<const char*>(member) + sizeof(Member) - 1);
    }

    Sink& sink_;
    const Member* const* next_;
    [[no_unique_address]] Layout layout_;
    const NonFinite nonFinite_;
    int level_ = 0;  // inline: of the container being written, the root's 1
};

}  // namespace
}  // namespace Quorvex::Core
