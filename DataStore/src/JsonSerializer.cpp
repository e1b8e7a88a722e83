#include <Quorvex/CallStack.h>
#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/FileOutput.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include "IntegerText.h"
#include "NumberReader.h"
#include "OperationScope.h"
#include "StoreAccess.h"
#include "StringScan.h"

#include "ThrowLocation.h"

#include <glog/logging.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>
#include <boost/throw_exception.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvex::Core {

namespace {

using Type = DataStore::Type;

// Standard JSON. Numbers are read by ReadNumber (see ParseNumber below); the flag stays so that
// RapidJSON's own number scan, were it ever reached, would not compile for want of RawNumber.
constexpr unsigned kParseFlags = rapidjson::kParseNumbersAsStringsFlag;
constexpr int kVerbosity = 30;

[[noreturn]] void RaiseJsonError(const char* text, const boost::source_location& where) {
    JsonException error;
    error << JsonException::ParseErrorInfo(text);
    error << CallStackInfo(GetCallStack());
    boost::throw_exception(error, where);
}

// RapidJSON output stream: one Write call per byte, as the stream contract promises. Sink is
// IWritable for any stream, or one of the final stream classes, whose one-byte Write the compiler
// then calls directly and inlines: the same call, without the virtual dispatch per byte.
template <class Sink>
class DataOutputAdapter {
public:
    using Ch = char;

    explicit DataOutputAdapter(Sink& sink) : sink_(&sink) {}

    void Put(char c) { sink_->Write(&c, 1); }
    void Flush() {}

private:
    Sink* sink_;  // converted once: a call through the virtual base adjusts `this`
};

// The offset of the byte the reader looks at, counted from where the stream stood.
class InputPosition {
public:
    // The input's size at its end.
    std::size_t Tell() const { return static_cast<std::size_t>(advanced_ - 1); }

protected:
    std::uint64_t advanced_ = 0;  // bytes taken, plus the one looked at (the end counts as one)
};

// The line breaks that the reader on this thread has passed, and where the last one ended. Not in
// the adapter, which the reader copies into registers for its inner loops: two more words there,
// or a pointer to them, cost 5-20% of the reading time. Initial-exec, as a shared library's
// thread-local is otherwise reached through a function call.
struct LineCount {
    std::uint64_t breaks = 0;
    std::uint64_t start = 0;  // offset of the first byte after the last line break
};
[[gnu::tls_model("initial-exec")]] thread_local LineCount tLines;

// Out of line, so that the reader's loops keep their registers for the common bytes.
[[gnu::noinline]] void NoteLineBreak(std::uint64_t nextLineStart) {
    ++tLines.breaks;
    tLines.start = nextLineStart;
}

}  // namespace

// The fields of the library's final input classes that the reader's one-byte path works on.
namespace detail {
struct InputAccess {
    // The bytes the reader may take from `source` without a call: [base + at, base + end), at
    // most `room` of them.
    struct Window {
        const char* base;
        std::size_t at;
        std::size_t end;
    };
    static Window Of(const MemoryInput& source, std::uint64_t room) {
        const std::size_t at = source.position_;
        const std::size_t left = source.bytes_.size() - at;
        return {source.bytes_.data(), at,
                at + static_cast<std::size_t>(std::min<std::uint64_t>(left, room))};
    }
    static Window Of(const FileInput& source, std::uint64_t room) {
        const char* base = source.buffer_.get();
        const auto at = static_cast<std::size_t>(source.next_ - base);
        const auto left = static_cast<std::size_t>(source.end_ - source.next_);
        return {base, at, at + static_cast<std::size_t>(std::min<std::uint64_t>(left, room))};
    }
    // Where the stream stands once the reader has taken the bytes before base + at.
    static void Stand(MemoryInput& source, const char*, std::size_t at) { source.position_ = at; }
    static void Stand(FileInput& source, const char* base, std::size_t at) {
        source.next_ = base + at;
    }
};
}  // namespace detail

namespace {

// RapidJSON input stream: one GetSize and one Read per byte, one byte ahead of the reader, so
// after a failure the stream stands one byte past the offending one. Source is one of the final
// stream classes here, IDataInput for any other stream below. The caller holds the stream's
// reference, so that the reader may copy the adapter into registers for its inner loops
// (StreamTraits below).
//
// A final class's one-byte Read is done here on a copy of its fields, the window: the stream's
// size is fixed while it is read, so the window's end is GetSize's answer. Read itself loads the
// position, the data and the size from the stream after every byte it stores; the window keeps
// them in registers, and only the new position is stored, so the stream stands where Read would
// leave it whenever anyone could look. At the window's end the stream's own Read is called.
template <class Source>
class DataInputAdapter : public InputPosition {
public:
    using Ch = char;

    explicit DataInputAdapter(Source& source)
        : input_(&source), window_(detail::InputAccess::Of(source, source.GetSize())) {
        Advance();
    }

    // The reader's per-byte calls; forced inline, as g++ leaves some out of line otherwise.
    [[gnu::always_inline]] char Peek() const { return current_; }
    [[gnu::always_inline]] char Take() {
        const char c = current_;
        Advance();
        return c;
    }

    // RapidJSON's whitespace loop (see SkipWhitespace below), noting where lines begin. Within
    // the window a run of spaces is a compare, a load and an increment per byte, and the count
    // and the stream's position are brought up to date once at its end: nothing in the loop
    // throws, so no one sees them in between.
    [[gnu::always_inline]] void SkipWhitespace() {
        for (;;) {
            const std::size_t from = window_.at;
            std::size_t at = from;
            char c = current_;
            while (at != window_.end) {
                if (c != ' ') {
                    if (c != '\n' && c != '\t' && c != '\r') break;
                    if (c == '\n') NoteLineBreak(advanced_ + (at - from));  // Tell() past it
                }
                c = window_.base[at++];
            }
            if (at != from) {
                advanced_ += at - from;
                window_.at = at;
                current_ = c;
                detail::InputAccess::Stand(*input_, window_.base, at);
            }
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
            Advance();  // past the window, whitespace still
            if (c == '\n') NoteLineBreak(Tell());
        }
    }

    // The byte looked at and the seven after it, the first in the lowest bits, when the window
    // holds them all and one more; for a look at eight bytes at once.
    [[gnu::always_inline]] bool PeekEight(std::uint64_t& bytes) const {
        if (window_.at == 0 || window_.end - window_.at < 8) return false;
        std::memcpy(&bytes, window_.base + window_.at - 1, 8);
        return true;
    }
    // Takes `count` (1 to 8) of the bytes PeekEight gave, as `count` Takes would.
    [[gnu::always_inline]] void TakeEight(std::size_t count) {
        current_ = window_.base[window_.at + count - 1];
        window_.at += count;
        advanced_ += count;
        detail::InputAccess::Stand(*input_, window_.base, window_.at);
    }

    // Write side of the stream concept; the reader never calls it.
    char* PutBegin() { return nullptr; }
    void Put(char) {}
    void Flush() {}
    std::size_t PutEnd(char*) { return 0; }

private:
    using Window = detail::InputAccess::Window;

    [[gnu::always_inline]] void Advance() {
        if (window_.at != window_.end) {
            current_ = window_.base[window_.at];
            ++window_.at;
            detail::InputAccess::Stand(*input_, window_.base, window_.at);
        } else {
            const Next next = NextWindow(*input_, advanced_, window_);
            window_ = next.window;
            current_ = next.byte;
        }
        ++advanced_;
    }

    // Past the window: the stream's own calls, which refill, throw or find the end. Static, so
    // that the reader's copies of the adapter never have their address taken and stay in
    // registers.
    struct Next {
        Window window;
        char byte;
    };
    [[gnu::noinline]] static Next NextWindow(Source& input, std::uint64_t advanced, Window window) {
        const std::uint64_t size = input.GetSize();
        if (advanced >= size) return {window, '\0'};  // the reader takes a zero byte as the end
        char byte;
        input.Read(&byte, 1);
        return {detail::InputAccess::Of(input, size - advanced - 1), byte};
    }

    Source* input_;
    detail::InputAccess::Window window_;
    char current_ = '\0';
};

// Any other stream, reached through its interface.
template <>
class DataInputAdapter<IDataInput> : public InputPosition {
public:
    using Ch = char;

    explicit DataInputAdapter(IDataInput& source) : input_(&source), readable_(&source) {
        Advance();
    }

    [[gnu::always_inline]] char Peek() const { return current_; }
    [[gnu::always_inline]] char Take() {
        const char c = current_;
        Advance();
        return c;
    }

    [[gnu::always_inline]] void SkipWhitespace() {
        for (;;) {
            const char c = current_;
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
            Advance();
            if (c == '\n') NoteLineBreak(Tell());
        }
    }

    bool PeekEight(std::uint64_t&) const { return false; }
    void TakeEight(std::size_t) {}

    char* PutBegin() { return nullptr; }
    void Put(char) {}
    void Flush() {}
    std::size_t PutEnd(char*) { return 0; }

private:
    // The byte lands in a local first: a store through a char pointer into the adapter would make
    // the compiler reload every field after it.
    [[gnu::always_inline]] void Advance() {
        if (advanced_ < input_->GetSize()) {
            char byte;
            readable_->Read(&byte, 1);
            current_ = byte;
        } else {
            current_ = '\0';
        }
        ++advanced_;
    }

    IDataInput* input_;
    IReadable* readable_;  // Read is reached through the virtual base, converted once
    char current_ = '\0';
};

// RapidJSON skips whitespace with an unqualified call, which finds this more specialised overload.
// A line break before the point of refusal can only be whitespace (inside a string it is refused
// itself), so counting line breaks here places every error by line, at no cost per byte elsewhere.
template <class Source>
[[gnu::always_inline]] inline void SkipWhitespace(DataInputAdapter<Source>& input) {
    // Most calls meet no whitespace: those copy nothing.
    const char c = input.Peek();
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    DataInputAdapter<Source> copy(input);  // kept in registers, as by RapidJSON's own loop
    copy.SkipWhitespace();
    input = copy;
}

// Memory for RapidJSON's internal stacks. CrtAllocator hands a failed realloc on as a null
// pointer, which the stack then writes through; this one throws std::bad_alloc.
class StackAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size) { return Realloc(nullptr, 0, size); }
    void* Realloc(void* block, std::size_t, std::size_t size) {
        if (size == 0) {
            std::free(block);
            return nullptr;
        }
        void* grown = std::realloc(block, size);
        if (grown == nullptr) throw std::bad_alloc();
        return grown;
    }
    static void Free(void* block) noexcept { std::free(block); }
};

// The longest string, member name or number text read or written: RapidJSON's writer counts
// lengths in 32 bits, and the reader refuses what could not be written back.
constexpr std::uint64_t kMaxLength = std::numeric_limits<rapidjson::SizeType>::max() - 1;

}  // namespace
}  // namespace Quorvex::Core

namespace rapidjson {
// The adapter is a few plain fields; the reader's local copy of it lives in registers.
template <class Source>
struct StreamTraits<Quorvex::Core::DataInputAdapter<Source>> {
    enum { copyOptimization = 1 };
};
}  // namespace rapidjson

namespace Quorvex::Core {
namespace {

// JSON has no form for NaN and infinities; printing a tree writes them all the same.
enum class NonFinite { Refuse, Write };

bool IsContainer(const DataStore& store) {
    return store.GetType() == Type::Object || store.GetType() == Type::Array;
}

// The part of CheckWritable for a scalar, inline in the loops over members and elements.
void CheckScalar(const DataStore& store, NonFinite nonFinite) {
    using detail::StoreAccess;
    if (store.GetType() == Type::Double) {
        if (nonFinite == NonFinite::Refuse && !std::isfinite(StoreAccess::Double(store)))
            RaiseJsonError("Unsupported double value", ZEL_HERE("Serialize"));
    } else if (store.GetType() == Type::String) {
        const std::string* text = StoreAccess::Text(store);
        if (text != nullptr && text->size() > kMaxLength)
            RaiseJsonError("Value too large", ZEL_HERE("Serialize"));
    }
}

using Member = DataStore::ObjectMap::value_type;

// Every object member of a tree in the order the compact text lists them, gathered by the check
// before writing. The writer reads them off this array and fetches the ones it is about to write
// ahead of time, instead of chasing the map's links from scattered node to node a second time.
class MemberOrder {
public:
    void Add(const Member& member) { members_.push_back(&member); }
    // The first member; past the last come kAhead nulls, which prefetching looks at harmlessly.
    const Member* const* Begin() {
        members_.insert(members_.end(), kAhead, nullptr);
        return members_.data();
    }

    static constexpr std::size_t kAhead = 8;

private:
    std::vector<const Member*> members_;
};

// Checks what the writer cannot express, before the first byte goes out: NaN and infinities
// (unless they are to be written), nesting past MaxDepth, counts beyond the writer's 32 bits,
// strings and keys longer than the reader reads back. Returns the nesting depth; adds the
// members to `order` unless it is null. Recurses into containers only, so scalars cost no call.
int CheckWritable(const DataStore& store, int level, NonFinite nonFinite, MemberOrder* order) {
    using detail::StoreAccess;
    constexpr std::size_t kMaxCount = std::numeric_limits<rapidjson::SizeType>::max();
    if (!IsContainer(store)) {
        CheckScalar(store, nonFinite);
        return level;
    }
    // Only objects and arrays count as levels, as on reading: a scalar inside the deepest
    // container is fine.
    if (level > JsonSerializer::MaxDepth) RaiseJsonError("Nesting too deep", ZEL_HERE("Serialize"));
    int depth = level;
    auto check = [&](const DataStore& child) {
        if (IsContainer(child))
            depth = std::max(depth, CheckWritable(child, level + 1, nonFinite, order));
        else
            CheckScalar(child, nonFinite);
    };
    if (store.GetType() == Type::Object) {
        if (const DataStore::ObjectMap* members = StoreAccess::Members(store)) {
            if (members->size() > kMaxCount)
                RaiseJsonError("Value too large", ZEL_HERE("Serialize"));
            for (const auto& member : *members) {
                if (member.first.size() > kMaxLength)
                    RaiseJsonError("Value too large", ZEL_HERE("Serialize"));
                if (order != nullptr) order->Add(member);
                check(member.second);
            }
        }
    } else if (const DataStore::ArrayVector* elements = StoreAccess::Elements(store)) {
        if (elements->size() > kMaxCount) RaiseJsonError("Value too large", ZEL_HERE("Serialize"));
        for (const DataStore& element : *elements) check(element);
    }
    return depth;
}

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

}  // namespace

namespace detail {
// The JSON writer's view of the final output classes' write pointer and end.
struct OutputAccess {
    template <class Stream>
    static char*& Next(Stream& stream) noexcept {
        return stream.next_;
    }
    template <class Stream>
    static char* End(const Stream& stream) noexcept {
        return stream.end_;
    }
};
}  // namespace detail

namespace {

// The write path is inlined into the recursive walk only when optimizing: unoptimized, each
// inlined call keeps stack slots of its own, and the walk's frame would outgrow a small stack at
// the depth limit.
#if defined(__OPTIMIZE__)
#define ZEL_WRITE_INLINE [[gnu::always_inline]]
#else
#define ZEL_WRITE_INLINE
#endif

// A run of one-byte Writes to Sink. Any stream gets its own Write per byte.
template <class Sink>
class ByteRun {
public:
    explicit ByteRun(Sink& sink) noexcept : sink_(sink) {}
    void Put(char c) { sink_.Write(&c, 1); }
    void Reload() noexcept {}

private:
    Sink& sink_;
};

// For the final classes, their one-byte Write done on a copy of the write pointer and end held
// in registers: the stream's own Write must reload them after every byte, since the char store
// may alias them. The new pointer is stored after every byte, so the stream is right whenever
// anything else, a full buffer's Write or an exception, sees it.
template <class Stream>
class WindowRun {
public:
    explicit WindowRun(Stream& stream) noexcept : stream_(stream) { Reload(); }
    ZEL_WRITE_INLINE void Put(char c) {
        if (__builtin_expect(next_ != end_, 1)) {
            *next_ = c;
            detail::OutputAccess::Next(stream_) = ++next_;
            return;
        }
        Slow(stream_, c);
        Reload();
    }
    // After anything else wrote to the stream.
    void Reload() noexcept {
        next_ = detail::OutputAccess::Next(stream_);
        end_ = detail::OutputAccess::End(stream_);
    }

private:
    // Out of line and away from `this`, so that the window's fields never need a home in memory.
    [[gnu::noinline]] static void Slow(Stream& stream, char c) { stream.Write(&c, 1); }

    Stream& stream_;
    char* next_;
    char* end_;
};

template <>
class ByteRun<StringOutput> : public WindowRun<StringOutput> {
    using WindowRun::WindowRun;
};
template <>
class ByteRun<FileOutput> : public WindowRun<FileOutput> {
    using WindowRun::WindowRun;
};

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

constexpr const char* kParseError = "Parse error";
constexpr const char* kTooLarge = "Value too large";
constexpr const char* kTooLargeReason = "value of 4294967295 bytes or more";
constexpr const char* kRangeReason = "number out of range";

// Why and where the reader refused a text. `error` is the ParseErrorInfo text, null while the
// text is accepted.
struct Refusal {
    const char* error = nullptr;
    const char* reason = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// RapidJSON handler that builds the tree straight from the reader's events. A member is made
// when its name is read, as an empty object, which gives repeated names their meaning: a later
// value replaces, a later null keeps, a later object merges. The elements of the open arrays wait
// on one scratch stack and move into a vector of their exact size when the array closes. The work
// list replaces recursion. Its own refusals return false, having noted why and where.
class JsonToDataStore {
public:
    // `origin` is the adapter the reader was given, which stands at the first byte of the value
    // being read.
    JsonToDataStore(DataStore& root, const InputPosition& origin) : root_(root), origin_(origin) {
        frames_.reserve(32);
    }

    // True once the parse is complete when the root was an object or an array.
    bool RootIsContainer() const { return rootIsContainer_; }
    // Set when a handler call returned false.
    const Refusal& GetRefusal() const { return refusal_; }

    bool Null() {
        // A null becomes an empty object, one level deeper than its container: inside the deepest
        // container allowed it would make a tree that Serialize refuses. The reader has taken
        // the four letters.
        if (frames_.size() >= static_cast<std::size_t>(JsonSerializer::MaxDepth))
            return Refuse(kParseError, "null at the depth limit (it is read as an object)",
                          origin_.Tell() - 4);
        // A member is made with its name, so a repeated name keeps its earlier value.
        if (!frames_.empty() && frames_.back().isArray) scratch_.emplace_back();
        return true;
    }
    bool Bool(bool value) { return Scalar(DataStore(value)); }
    bool Int64(std::int64_t value) { return Scalar(DataStore(static_cast<long long>(value))); }
    bool Uint64(std::uint64_t value) { return Scalar(DataStore(static_cast<long long>(value))); }
    bool Double(double value) { return Scalar(DataStore(value)); }
    // Strings and names come from ReadString below, read into Text(). A member's string is
    // made after its node, so that walks over the tree meet them in ascending memory.
    bool String(const char* text, std::size_t length) {
        if (frames_.empty() || frames_.back().isArray)
            return Scalar(detail::StoreAccess::String(text, length));
        detail::StoreAccess::SetText(*member_, text, length);  // the later of repeated names wins
        return true;
    }
    // The member is made with its name, as an empty object: what a later null leaves, and what a
    // later object merges into.
    bool Key(const char* name, std::size_t length) {
        member_ = &detail::StoreAccess::Member(Container(frames_.back().at), name, length);
        return true;
    }
    detail::TextBuffer& Text() { return text_; }
    // A string or name that starts at `offset` is longer than kMaxLength.
    bool RefuseLength(std::uint64_t offset) { return Refuse(kTooLarge, kTooLargeReason, offset); }
    bool StartObject() { return Open(Target(), false); }
    bool StartArray() { return Open(Target(), true); }
    bool EndObject(rapidjson::SizeType) {
        frames_.pop_back();
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        const Frame frame = frames_.back();
        frames_.pop_back();
        const auto first = scratch_.begin() + static_cast<std::ptrdiff_t>(frame.first);
        DataStore::ArrayVector elements(std::make_move_iterator(first),
                                        std::make_move_iterator(scratch_.end()));
        scratch_.erase(first, scratch_.end());
        detail::StoreAccess::AdoptElements(Container(frame.at), std::move(elements));
        return true;
    }

private:
    // Where a container lies: an element of an open array lies on the scratch stack, which moves
    // as it grows, so it is found by its index there; anything else stays where it is.
    struct Place {
        DataStore* store;   // null for a place on the scratch stack
        std::size_t index;  // on the scratch stack
    };
    struct Frame {
        Place at;
        std::size_t first;  // arrays: where their elements start on the scratch stack
        bool isArray;
    };

    DataStore& Container(const Place& at) { return at.store ? *at.store : scratch_[at.index]; }

    // Where a container goes: the root, a new element, or the member named last (an earlier
    // value under that name, if any, stays until the container closes).
    Place Target() {
        if (frames_.empty()) return {&root_, 0};
        if (frames_.back().isArray) {
            scratch_.emplace_back();
            return {nullptr, scratch_.size() - 1};
        }
        return {member_, 0};
    }
    [[gnu::always_inline]] bool Scalar(DataStore&& value) {
        if (frames_.empty()) return true;  // a scalar root is refused once the parse is complete
        const Frame& top = frames_.back();
        if (top.isArray) {
            scratch_.push_back(std::move(value));
            return true;
        }
        detail::StoreAccess::SetScalar(*member_, std::move(value));  // the later name wins
        return true;
    }
    bool Open(Place at, bool isArray) {
        // The reader has taken the bracket that opens the level.
        if (frames_.size() >= static_cast<std::size_t>(JsonSerializer::MaxDepth))
            return Refuse(kParseError, "nesting deeper than 1024", origin_.Tell() - 1);
        if (frames_.empty()) rootIsContainer_ = true;
        frames_.push_back({at, scratch_.size(), isArray});
        return true;
    }
    [[gnu::cold, gnu::noinline]] bool Refuse(const char* error, const char* reason,
                                             std::uint64_t offset) {
        refusal_ = {error, reason, offset};
        return false;
    }

    DataStore& root_;
    const InputPosition& origin_;
    Refusal refusal_;
    std::vector<Frame> frames_;       // the open containers, innermost last
    DataStore::ArrayVector scratch_;  // the elements of the open arrays, innermost last
    DataStore* member_ = nullptr;     // the member named last
    detail::TextBuffer text_;         // the string or name being read
    bool rootIsContainer_ = false;
};

// RapidJSON's number scan for our streams and handler: ReadNumber instead.
template <class Source>
rapidjson::ParseErrorCode ReadNumberAt(DataInputAdapter<Source>& input, JsonToDataStore& handler,
                                       std::size_t& offset) {
    // ReadNumber works on a copy of its own.
    const detail::NumberResult result = detail::ReadNumber(input, handler, kMaxLength);
    offset = static_cast<std::size_t>(result.offset);
    return result.code;
}

// RapidJSON's ParseString for this handler: the text goes into one buffer kept for the whole
// read, and its end is found by a loop with the stream in registers, never through the reader's
// stack. `is` stands at the opening quote.
template <class Source>
[[gnu::always_inline]] inline void ReadString(DataInputAdapter<Source>& is,
                                              JsonToDataStore& handler, bool isKey,
                                              rapidjson::ParseResult& result) {
    const std::uint64_t quote = is.Tell();
    DataInputAdapter<Source> s(is);
    s.Take();
    const detail::ScannedString text = detail::ScanString(s, handler.Text(), kMaxLength);
    is = s;
    if (text.error == rapidjson::kParseErrorNone) {
        const char* bytes = handler.Text().data();
        if (isKey ? handler.Key(bytes, text.length) : handler.String(bytes, text.length)) return;
        result.Set(rapidjson::kParseErrorTermination, is.Tell());
    } else if (text.error == rapidjson::kParseErrorTermination) {
        handler.RefuseLength(quote);
        result.Set(rapidjson::kParseErrorTermination, is.Tell());
    } else {
        result.Set(text.error, text.offset);
    }
}

}  // namespace
}  // namespace Quorvex::Core

// The reader's number scan, replaced for the three adapters ReadTree uses; declared before
// ReadTree instantiates the reader, which then calls these instead of its own.
namespace rapidjson {
using ZelNumberReader = GenericReader<UTF8<>, UTF8<>, Quorvex::Core::StackAllocator>;

#define ZEL_PARSE_NUMBER(Source)                                                                  \
    template <>                                                                                   \
    template <>                                                                                   \
    void ZelNumberReader::ParseNumber<Quorvex::Core::kParseFlags,                                 \
                                      Quorvex::Core::DataInputAdapter<Source>,                    \
                                      Quorvex::Core::JsonToDataStore>(                            \
        Quorvex::Core::DataInputAdapter<Source> & is, Quorvex::Core::JsonToDataStore & handler) { \
        std::size_t offset;                                                                       \
        const ParseErrorCode code = Quorvex::Core::ReadNumberAt(is, handler, offset);             \
        if (code != kParseErrorNone) SetParseError(code, offset);                                 \
    }
ZEL_PARSE_NUMBER(Quorvex::Core::MemoryInput)
ZEL_PARSE_NUMBER(Quorvex::Core::FileInput)
ZEL_PARSE_NUMBER(Quorvex::Core::IDataInput)
#undef ZEL_PARSE_NUMBER

#define ZEL_READ_STRING(Source)                                                                 \
    template <>                                                                                 \
    template <>                                                                                 \
    void GenericReader<UTF8<>, UTF8<>, Quorvex::Core::StackAllocator>::ParseString<             \
        Quorvex::Core::kParseFlags, Quorvex::Core::DataInputAdapter<Source>,                    \
        Quorvex::Core::JsonToDataStore>(Quorvex::Core::DataInputAdapter<Source> & is,           \
                                        Quorvex::Core::JsonToDataStore & handler, bool isKey) { \
        Quorvex::Core::ReadString(is, handler, isKey, parseResult_);                            \
    }
ZEL_READ_STRING(Quorvex::Core::MemoryInput)
ZEL_READ_STRING(Quorvex::Core::FileInput)
ZEL_READ_STRING(Quorvex::Core::IDataInput)
#undef ZEL_READ_STRING
}  // namespace rapidjson

namespace Quorvex::Core {
namespace {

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

// The reason and offending byte of a syntax error, the first byte that no JSON text continues
// with. The reader stands there, except after an escape or a number that it reports at their
// start; `atEnd` when it stands at the end of the input.
Refusal SyntaxError(const rapidjson::ParseResult& result, const InputPosition& input, bool atEnd) {
    const std::uint64_t here = input.Tell();
    const char* reason = "syntax error";
    std::uint64_t offset = here;
    switch (result.Code()) {
        case rapidjson::kParseErrorDocumentRootNotSingular:
            reason = "more text after the root value";
            break;
        case rapidjson::kParseErrorValueInvalid:
            reason = "invalid value";
            break;
        case rapidjson::kParseErrorObjectMissName:
            reason = "missing a name for an object member";
            break;
        case rapidjson::kParseErrorObjectMissColon:
            reason = "missing a colon after an object member's name";
            break;
        case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
            reason = "missing a comma or '}' after an object member";
            break;
        case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
            reason = "missing a comma or ']' after an array element";
            break;
        case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
            reason = "invalid hex digit in a \\u escape";
            break;
        case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
            // Reported at the high half's backslash; past both escapes, the second was read whole.
            if (here - result.Offset() == 12) {
                reason = "\\u escape after a high surrogate is no low surrogate";
                offset = here - 4;  // its first hex digit
            } else {
                reason = "high surrogate without a low surrogate escape after it";
            }
            break;
        case rapidjson::kParseErrorStringEscapeInvalid:
            // Reported at the backslash, or at an unescaped control character itself.
            reason = result.Offset() == here ? "unescaped control character in a string"
                                             : "invalid escape in a string";
            break;
        case rapidjson::kParseErrorNumberTooBig:
            reason = kRangeReason;
            offset = result.Offset();  // the number's first byte
            break;
        case rapidjson::kParseErrorNumberMissFraction:
            reason = "missing digits after a decimal point";
            break;
        case rapidjson::kParseErrorNumberMissExponent:
            reason = "missing digits in an exponent";
            break;
        default:  // an empty text, a string without its closing quote: at the end
            break;
    }
    if (atEnd && offset == here) reason = "unexpected end of input";
    return {kParseError, reason, offset};
}

// Parses into `result`; the refusal when the text is refused. `container` tells whether the
// root was an object or an array.
template <class Source>
Refusal ReadTree(Source& source, DataStore& result, bool& container) {
    // A stream may itself read JSON inside Read; the count of the call around is put back.
    struct LinesOfThisCall {
        LinesOfThisCall() : outer(tLines) { tLines = {}; }
        ~LinesOfThisCall() { tLines = outer; }
        const LineCount outer;
    } scope;
    DataInputAdapter<Source> adapter(source);
    JsonToDataStore builder(result, adapter);
    StackAllocator allocator;
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, StackAllocator> reader(
        &allocator);
    Refusal refusal;
    try {
        const rapidjson::ParseResult parsed = reader.Parse<kParseFlags>(adapter, builder);
        if (parsed.Code() == rapidjson::kParseErrorTermination)
            refusal = builder.GetRefusal();
        else if (parsed.IsError())
            refusal = SyntaxError(parsed, adapter, adapter.Peek() == '\0');
    } catch (const detail::NumberTooLong& tooLong) {
        refusal = {kTooLarge, kTooLargeReason, tooLong.offset};
    }
    container = builder.RootIsContainer();
    // No line break lies between the offending byte and where the reader stopped.
    if (refusal.error != nullptr) {
        refusal.line = tLines.breaks + 1;
        refusal.column = refusal.offset - tLines.start + 1;
    }
    return refusal;
}

[[noreturn]] void RaiseReadError(const Refusal& refusal, const boost::source_location& where) {
    JsonException error;
    error << JsonException::ParseErrorInfo(refusal.error);
    error << JsonException::ErrorOffsetInfo(refusal.offset);
    error << JsonException::ErrorLineInfo(refusal.line);
    error << JsonException::ErrorColumnInfo(refusal.column);
    error << JsonException::ErrorReasonInfo(refusal.reason);
    error << CallStackInfo(GetCallStack());
    boost::throw_exception(error, where);
}

void LogWriting() {
    if (FLAGS_v >= kVerbosity) google::LogMessage(__FILE__, __LINE__).stream() << "Json writing...";
}
void LogWritingDone() {
    if (FLAGS_v >= kVerbosity)
        google::LogMessage(__FILE__, __LINE__).stream() << "Json writing done";
}
void LogReading() {
    if (FLAGS_v >= kVerbosity) google::LogMessage(__FILE__, __LINE__).stream() << "Json reading...";
}
void LogReadingDone() {
    if (FLAGS_v >= kVerbosity)
        google::LogMessage(__FILE__, __LINE__).stream() << "Json reading done";
}

template <class Layout>
void SerializeAs(const DataStore& store, const boost::intrusive_ptr<IDataOutput>& output,
                 Layout layout) {
    detail::OperationScope scope([] { LogWriting(); }, [] { LogWritingDone(); }, true);
    if (store.GetType() != Type::Object && store.GetType() != Type::Array)
        RaiseJsonError("Root object has unsupported type", ZEL_HERE("Serialize"));
    if (!output)
        boost::throw_exception(
            std::invalid_argument("JsonSerializer::Serialize: null output stream"),
            ZEL_HERE("Serialize"));
    if constexpr (std::is_same_v<Layout, Indented>) {
        if (layout.indent > JsonSerializer::MaxIndent)
            boost::throw_exception(
                std::invalid_argument("JsonSerializer::Serialize: indent above MaxIndent"),
                ZEL_HERE("Serialize"));
    }
    constexpr bool kCompact = std::is_same_v<Layout, Compact>;
    MemberOrder order;
    const int depth = CheckWritable(store, 1, NonFinite::Refuse, kCompact ? &order : nullptr);
    const Member* const* members = kCompact ? order.Begin() : nullptr;

    // Room for the whole nesting up front: once the first byte is out, nothing allocates.
    const auto levels = static_cast<std::size_t>(depth);
    const boost::intrusive_ptr<IDataOutput> reference(output);  // our own, for the whole call
    if (auto* text = dynamic_cast<StringOutput*>(output.get()))
        WriteTree(store, *text, members, levels, layout);
    else if (auto* file = dynamic_cast<FileOutput*>(output.get()))
        WriteTree(store, *file, members, levels, layout);
    else
        WriteTree(store, static_cast<IWritable&>(*output), members, levels, layout);
}

// The compact text of any tree the writer can hold, scalars, NaN and infinities included.
std::string PrintText(const DataStore& store) {
    MemberOrder order;
    CheckWritable(store, 1, NonFinite::Write, &order);
    const Member* const* members = order.Begin();
    const boost::intrusive_ptr<StringOutput> output(new StringOutput);
    CompactText<StringOutput>(*output, members).Write(store);
    return output->GetString();
}

}  // namespace

#undef ZEL_WRITE_INLINE

void JsonSerializer::Serialize(const DataStore& store,
                               const boost::intrusive_ptr<IDataOutput>& output) {
    SerializeAs(store, output, Compact{});
}

void JsonSerializer::Serialize(const DataStore& store,
                               const boost::intrusive_ptr<IDataOutput>& output, unsigned indent) {
    SerializeAs(store, output, Indented{indent});
}

DataStore JsonSerializer::Deserialize(const boost::intrusive_ptr<IDataInput>& input) {
    detail::OperationScope scope([] { LogReading(); }, [] { LogReadingDone(); }, true);
    if (!input)
        boost::throw_exception(
            std::invalid_argument("JsonSerializer::Deserialize: null input stream"),
            ZEL_HERE("Deserialize"));

    const boost::intrusive_ptr<IDataInput> reference(input);  // our own, for the whole call
    DataStore result;
    Refusal refusal;
    bool container;
    if (auto* memory = dynamic_cast<MemoryInput*>(input.get()))
        refusal = ReadTree(*memory, result, container);
    else if (auto* file = dynamic_cast<FileInput*>(input.get()))
        refusal = ReadTree(*file, result, container);
    else
        refusal = ReadTree(*input, result, container);
    if (refusal.error != nullptr) RaiseReadError(refusal, ZEL_HERE("Deserialize"));
    if (!container) RaiseJsonError("Root object has unsupported type", ZEL_HERE("Deserialize"));
    return result;
}

std::string JsonSerializer::ToJson(const DataStore& store) {
    const boost::intrusive_ptr<StringOutput> output(new StringOutput);
    Serialize(store, output);
    return output->GetString();
}

std::string JsonSerializer::ToJson(const DataStore& store, unsigned indent) {
    const boost::intrusive_ptr<StringOutput> output(new StringOutput);
    Serialize(store, output, indent);
    return output->GetString();
}

DataStore JsonSerializer::FromJson(std::string_view text) {
    return Deserialize(boost::intrusive_ptr<MemoryInput>(new MemoryInput(std::string(text))));
}

DataStore JsonSerializer::FromJson(const char* text) {
    if (text == nullptr)
        boost::throw_exception(std::invalid_argument("JsonSerializer::FromJson: null text"),
                               ZEL_HERE("FromJson"));
    return FromJson(std::string_view(text));
}

JsonSerializer& JsonSerializer::operator=(const JsonSerializer&) {
    return *this;
}
JsonSerializer& JsonSerializer::operator=(JsonSerializer&&) noexcept {
    return *this;
}

std::ostream& Print(std::ostream& stream, const DataStore& store) {
    std::string text;
    try {
        text = PrintText(store);
    } catch (const JsonException&) {
        stream.setstate(std::ios::failbit);  // throws only if the caller asked for it
        return stream;
    } catch (...) {
        // As formatted output does: badbit, and the error itself only if badbit may throw.
        if (!(stream.exceptions() & std::ios::badbit)) {
            stream.setstate(std::ios::badbit);
            return stream;
        }
        try {
            stream.setstate(std::ios::badbit);
        } catch (const std::ios::failure&) {
        }
        throw;
    }
    return stream << text;
}

}  // namespace Quorvex::Core
