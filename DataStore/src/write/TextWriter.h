#pragma once

#include <Quorvex/Core/DataStore.h>

#include "../StoreAccess.h"
#include "DoubleText.h"
#include "IntegerText.h"
#include "OutputSink.h"
#include "WriteCheck.h"

#include <cmath>
#include <cstddef>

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

// The text of a tree in either layout, byte for byte what RapidJSON's Writer or PrettyWriter
// makes of it (its double formatter, its escape table), sent to Sink's one-byte Write. The walk
// knows where commas and colons go, so it keeps no level stack. Each container's loop keeps one
// ByteRun, a local whose address never escapes, so that its state stays in registers; it reloads
// after a nested one.
template <class Sink, class Layout>
class TextWriter {
public:
    // `members` as MemberOrder gave them for this tree.
    TextWriter(Sink& sink, const Member* const* members, Layout layout)
        : sink_(sink), next_(members), layout_(layout) {}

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

    // Recursion is bounded by CheckWritable.
    void Container(const DataStore& store) {
        using detail::StoreAccess;
        Run out(sink_);
        layout_.Enter();
        bool empty = true;
        if (store.GetType() == Type::Object) {
            out.Put('{');
            if (const DataStore::ObjectMap* members = StoreAccess::Members(store)) {
                for (std::size_t i = 0, count = members->size(); i != count; ++i) {
                    if (i != 0) out.Put(',');
                    layout_.Break(out);
                    const Member& member = **next_;
                    Prefetch(next_[MemberOrder::kAhead]);
                    ++next_;
                    Text(out, member.first.data(), member.first.size());
                    layout_.Colon(out);
                    Value(member.second, out);
                }
                empty = members->empty();
            }
            layout_.Leave();
            if (!empty) layout_.Break(out);
            out.Put('}');
        } else {
            out.Put('[');
            if (const DataStore::ArrayVector* elements = StoreAccess::Elements(store)) {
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
    }

    ZEL_WRITE_INLINE void Value(const DataStore& child, Run& out) {
        if (IsContainer(child)) {
            Container(child);
            out.Reload();
        } else {
            Scalar(child, out);
        }
    }

    ZEL_WRITE_INLINE static void Scalar(const DataStore& store, Run& out) {
        using detail::StoreAccess;
        switch (store.GetType()) {
            case Type::Bool:
                if (StoreAccess::Bool(store))
                    Put(out, "true", 4);
                else
                    Put(out, "false", 5);
                break;
            case Type::Int: {
                char buffer[detail::kIntegerTextSize];
                char* const end = buffer + detail::kIntegerTextSize;
                const char* begin = detail::IntegerText(StoreAccess::Int(store), end);
                Put(out, begin, static_cast<std::size_t>(end - begin));
                break;
            }
            case Type::Double:
                Double(out, StoreAccess::Double(store));
                break;
            case Type::String:
                if (const std::string* text = StoreAccess::Text(store))
                    Text(out, text->data(), text->size());
                else
                    Put(out, "\"\"", 2);
                break;
            default:
                break;
        }
    }

    ZEL_WRITE_INLINE static void Double(Run& out, double value) {
        if (!std::isfinite(value)) {
            // Only printing gets here (Serialize refuses them first): RapidJSON's words for them.
            if (std::isnan(value))
                Put(out, "NaN", 3);
            else if (value < 0)
                Put(out, "-Infinity", 9);
            else
                Put(out, "Infinity", 8);
            return;
        }
        char buffer[detail::kDoubleTextRoom];
        out.Make(detail::kDoubleTextRoom, buffer,
                 [value](char* to) { return detail::DoubleText(value, to); });
    }

    // RapidJSON's escapes: the two-character ones, \u00XX with capital hex digits for the other
    // control characters, every other byte as it is.
    ZEL_WRITE_INLINE static void Text(Run& out, const char* text, std::size_t length) {
        static const char kHex[] = "0123456789ABCDEF";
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
};

}  // namespace
}  // namespace Quorvex::Core
