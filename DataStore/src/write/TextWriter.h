#pragma once

#include <Quorvex/Core/DataStore.h>

#include "../IntegerText.h"
#include "../StackAllocator.h"
#include "../StoreAccess.h"
#include "OutputSink.h"
#include "WriteCheck.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstddef>

namespace Quorvex::Core {
namespace {

using Type = DataStore::Type;

// Emits `store` as SAX events to `out` (a RapidJSON writer), members in key order. Recursion is
// bounded by CheckWritable. Flattened, so that the writer's number and string loops and the
// stream's one-byte Write all inline here: measured 15% faster on number-heavy documents.
template <class Handler>
[[gnu::flatten]] void DataStoreToJson(const DataStore& store, Handler& out) {
    using detail::StoreAccess;
    switch (store.GetType()) {
        case Type::Object: {
            out.StartObject();
            rapidjson::SizeType count = 0;
            if (const DataStore::ObjectMap* members = StoreAccess::Members(store)) {
                for (const auto& member : *members) {
                    out.Key(member.first.data(),
                            static_cast<rapidjson::SizeType>(member.first.size()));
                    DataStoreToJson(member.second, out);
                }
                count = static_cast<rapidjson::SizeType>(members->size());
            }
            out.EndObject(count);
            break;
        }
        case Type::Array: {
            out.StartArray();
            rapidjson::SizeType count = 0;
            if (const DataStore::ArrayVector* elements = StoreAccess::Elements(store)) {
                for (const DataStore& element : *elements) DataStoreToJson(element, out);
                count = static_cast<rapidjson::SizeType>(elements->size());
            }
            out.EndArray(count);
            break;
        }
        case Type::Bool:
            out.Bool(StoreAccess::Bool(store));
            break;
        case Type::Int:
            out.Int64(StoreAccess::Int(store));
            break;
        case Type::Double:
            out.Double(StoreAccess::Double(store));
            break;
        case Type::String:
            if (const std::string* text = StoreAccess::Text(store))
                out.String(text->data(), static_cast<rapidjson::SizeType>(text->size()));
            else
                out.String("", 0);
            break;
    }
}

// The compact text, byte for byte what RapidJSON's Writer makes of the same events (its double
// formatter, its escape table), sent to Sink's one-byte Write. The walk knows where commas and
// colons go, so it keeps no level stack. Each container's loop keeps one ByteRun, a local whose
// address never escapes, so that its state stays in registers; it reloads after a nested one.
template <class Sink>
class CompactText {
public:
    // `members` as MemberOrder gave them for this tree.
    CompactText(Sink& sink, const Member* const* members) : sink_(sink), next_(members) {}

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
        for (const char* end = bytes + length; bytes != end; ++bytes) out.Put(*bytes);
    }

    // Recursion is bounded by CheckWritable.
    void Container(const DataStore& store) {
        using detail::StoreAccess;
        Run out(sink_);
        if (store.GetType() == Type::Object) {
            out.Put('{');
            if (const DataStore::ObjectMap* members = StoreAccess::Members(store)) {
                for (std::size_t i = 0, count = members->size(); i != count; ++i) {
                    if (i != 0) out.Put(',');
                    const Member& member = **next_;
                    Prefetch(next_[MemberOrder::kAhead]);
                    ++next_;
                    Text(out, member.first.data(), member.first.size());
                    out.Put(':');
                    Value(member.second, out);
                }
            }
            out.Put('}');
        } else {
            out.Put('[');
            if (const DataStore::ArrayVector* elements = StoreAccess::Elements(store)) {
                const DataStore* element = elements->data();
                const DataStore* const end = element + elements->size();
                if (element != end) Value(*element++, out);
                for (; element != end; ++element) {
                    out.Put(',');
                    Value(*element, out);
                }
            }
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
                char buffer[kIntegerTextSize];
                char* const end = buffer + kIntegerTextSize;
                const char* begin = IntegerText(StoreAccess::Int(store), end);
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
        char buffer[25];
        const char* end = DoubleText(value, buffer);
        Put(out, buffer, static_cast<std::size_t>(end - buffer));
    }

    // Flattened, so that dtoa's digit loops inline here.
    [[gnu::flatten]] static char* DoubleText(double value, char* buffer) {
        return rapidjson::internal::dtoa(value, buffer, kMaxDecimalPlaces);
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

    static constexpr int kMaxDecimalPlaces =
        rapidjson::Writer<rapidjson::StringBuffer>::kDefaultMaxDecimalPlaces;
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
};

// The two layouts, told apart at compile time so that the compact path stays as lean as it was.
struct Compact {};
struct Indented {
    unsigned indent;
};

template <class Sink>
void WriteTree(const DataStore& store, Sink& sink, const Member* const* members, std::size_t,
               Compact) {
    CompactText<Sink>(sink, members).Write(store);
}

template <class Sink>
void WriteTree(const DataStore& store, Sink& sink, const Member* const*, std::size_t levels,
               Indented layout) {
    DataOutputAdapter<Sink> adapter(sink);
    StackAllocator allocator;
    rapidjson::PrettyWriter<DataOutputAdapter<Sink>, rapidjson::UTF8<>, rapidjson::UTF8<>,
                            StackAllocator>
        writer(adapter, &allocator, levels);
    writer.SetIndent(' ', layout.indent);
    DataStoreToJson(store, writer);
}

}  // namespace
}  // namespace Quorvex::Core
