#include <Quorvex/CallStack.h>
#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/FileOutput.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include "OperationScope.h"

#include "ThrowLocation.h"

#include <glog/logging.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>
#include <boost/throw_exception.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvex::Core {

namespace {

using Type = DataStore::Type;

// Standard JSON. Numbers come as text and are converted with from_chars, which rounds correctly,
// so every double written reads back bit for bit: RapidJSON 1.1's own full-precision conversion
// turns a zero with a large exponent (0e200) into garbage.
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

    DataOutputAdapter(const boost::intrusive_ptr<IDataOutput>& stream, Sink& sink)
        : stream_(stream), sink_(&sink) {}

    void Put(char c) { sink_->Write(&c, 1); }
    void Flush() {}

private:
    boost::intrusive_ptr<IDataOutput> stream_;  // our own reference for the call
    Sink* sink_;  // converted once: a call through the virtual base adjusts `this`
};

// RapidJSON input stream: one GetSize and one Read per byte, one byte ahead of the reader, so
// after a failure the stream stands one byte past the offending one. Source is IDataInput for any
// stream, or one of the final stream classes (direct, inlined calls; see DataOutputAdapter). The
// caller holds the stream's reference, so that the reader may copy the adapter into registers for
// its inner loops (StreamTraits below).
template <class Source>
class DataInputAdapter {
public:
    using Ch = char;

    explicit DataInputAdapter(Source& source) : input_(&source) {
        if constexpr (kGeneric) readable_ = &source;
        Advance();
    }

    // The reader's per-byte calls; forced inline, as g++ leaves some out of line otherwise.
    [[gnu::always_inline]] char Peek() const { return current_; }
    [[gnu::always_inline]] char Take() {
        const char c = current_;
        Advance();
        return c;
    }
    std::size_t Tell() const { return static_cast<std::size_t>(consumed_); }

    // Write side of the stream concept; the reader never calls it.
    char* PutBegin() { return nullptr; }
    void Put(char) {}
    void Flush() {}
    std::size_t PutEnd(char*) { return 0; }

private:
    // IDataInput reaches Read through its virtual base, converted once; a final class needs just
    // the one pointer, which the reader's loops then keep in a register.
    static constexpr bool kGeneric = std::is_same_v<Source, IDataInput>;
    struct None {};

    [[gnu::always_inline]] auto& Reader() const {
        if constexpr (kGeneric)
            return *readable_;
        else
            return *input_;
    }

    // The byte lands in a local first: a store through a char pointer into the adapter would make
    // the compiler reload every field after it.
    [[gnu::always_inline]] void Advance() {
        if (consumed_ < input_->GetSize()) {
            char byte;
            Reader().Read(&byte, 1);
            current_ = byte;
            ++consumed_;
        } else {
            current_ = '\0';  // the reader takes a zero byte as the end of the input
        }
    }

    Source* input_;
    [[no_unique_address]] std::conditional_t<kGeneric, IReadable*, None> readable_{};
    std::uint64_t consumed_ = 0;
    char current_ = '\0';
};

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

// Checks what the writer cannot express, before the first byte goes out: NaN and infinities
// (unless they are to be written), nesting past MaxDepth, lengths beyond the writer's 32-bit
// counts. Returns the nesting depth.
int CheckWritable(const DataStore& store, int level, NonFinite nonFinite) {
    constexpr std::size_t kMaxLength = std::numeric_limits<rapidjson::SizeType>::max();
    // Only objects and arrays count as levels, as on reading: a scalar inside the deepest
    // container is fine.
    const bool container = store.GetType() == Type::Object || store.GetType() == Type::Array;
    if (container && level > JsonSerializer::MaxDepth)
        RaiseJsonError("Nesting too deep", ZEL_HERE("Serialize"));
    int depth = level;
    switch (store.GetType()) {
        case Type::Object: {
            const DataStore::ObjectMap& members = store.ToObject();
            if (members.size() > kMaxLength)
                RaiseJsonError("Value too large", ZEL_HERE("Serialize"));
            for (const auto& member : members) {
                if (member.first.size() > kMaxLength)
                    RaiseJsonError("Value too large", ZEL_HERE("Serialize"));
                depth = std::max(depth, CheckWritable(member.second, level + 1, nonFinite));
            }
            break;
        }
        case Type::Array: {
            const DataStore::ArrayVector& elements = store.ToArray();
            if (elements.size() > kMaxLength)
                RaiseJsonError("Value too large", ZEL_HERE("Serialize"));
            for (const DataStore& element : elements)
                depth = std::max(depth, CheckWritable(element, level + 1, nonFinite));
            break;
        }
        case Type::Double:
            if (nonFinite == NonFinite::Refuse && !std::isfinite(store.ToDouble()))
                RaiseJsonError("Unsupported double value", ZEL_HERE("Serialize"));
            break;
        case Type::String:
            if (store.ToString().size() > kMaxLength)
                RaiseJsonError("Value too large", ZEL_HERE("Serialize"));
            break;
        default:
            break;
    }
    return depth;
}

// Emits `store` as SAX events to `out` (a RapidJSON writer), members in key order. Recursion is
// bounded by CheckWritable. Flattened, so that the writer's number and string loops and the
// stream's one-byte Write all inline here: measured 15% faster on number-heavy documents.
template <class Handler>
[[gnu::flatten]] void DataStoreToJson(const DataStore& store, Handler& out) {
    switch (store.GetType()) {
        case Type::Object: {
            const DataStore::ObjectMap& members = store.ToObject();
            out.StartObject();
            for (const auto& member : members) {
                out.Key(member.first.data(), static_cast<rapidjson::SizeType>(member.first.size()));
                DataStoreToJson(member.second, out);
            }
            out.EndObject(static_cast<rapidjson::SizeType>(members.size()));
            break;
        }
        case Type::Array: {
            const DataStore::ArrayVector& elements = store.ToArray();
            out.StartArray();
            for (const DataStore& element : elements) DataStoreToJson(element, out);
            out.EndArray(static_cast<rapidjson::SizeType>(elements.size()));
            break;
        }
        case Type::Bool:
            out.Bool(store.ToBool());
            break;
        case Type::Int:
            out.Int64(store.ToInt());
            break;
        case Type::Double:
            out.Double(store.ToDouble());
            break;
        case Type::String: {
            const std::string& text = store.ToString();
            out.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
            break;
        }
    }
}

// RapidJSON handler that builds the tree straight from the reader's events. Objects are filled
// with Insert and arrays with Push, which gives repeated member names their meaning: a later
// value replaces, a later null keeps, a later object merges. The work list replaces recursion.
class JsonToDataStore {
public:
    explicit JsonToDataStore(DataStore& root) : root_(root) { frames_.reserve(32); }

    // True once the parse is complete when the root was an object or an array.
    bool RootIsContainer() const { return rootIsContainer_; }

    bool Null() {
        // A null becomes an empty object, one level deeper than its container: inside the deepest
        // container allowed it would make a tree that Serialize refuses.
        if (frames_.size() >= static_cast<std::size_t>(JsonSerializer::MaxDepth)) return false;
        if (!frames_.empty()) Target();  // a repeated name keeps its earlier value
        return true;
    }
    bool Bool(bool value) { return Scalar(DataStore(value)); }
    bool Int(int value) { return Scalar(DataStore(static_cast<long long>(value))); }
    bool Uint(unsigned value) { return Scalar(DataStore(static_cast<long long>(value))); }
    bool Int64(std::int64_t value) { return Scalar(DataStore(static_cast<long long>(value))); }
    bool Uint64(std::uint64_t value) { return Scalar(DataStore(static_cast<long long>(value))); }
    bool Double(double value) { return Scalar(DataStore(value)); }
    // `text` is a valid JSON number. Integers from -2^63 to 2^64-1 are integers (bits kept from
    // 2^63), everything else a double.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const char* end = text + length;
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) ==
            end) {
            if (text[0] == '-') {
                long long value;
                if (std::from_chars(text, end, value).ec == std::errc())
                    return Scalar(DataStore(value));
            } else {
                unsigned long long value;
                if (std::from_chars(text, end, value).ec == std::errc())
                    return Scalar(DataStore(static_cast<long long>(value)));
            }
        }
        double value;
        const std::errc error = std::from_chars(text, end, value).ec;
        if (error == std::errc::result_out_of_range) {
            // Past the largest double is refused, as RapidJSON refuses 1e309: an infinity could
            // not be written back. Below the smallest it is a zero.
            long double wide = 0;
            std::from_chars(text, end, wide);
            if (std::fabs(wide) > 1) return false;
            value = text[0] == '-' ? -0.0 : 0.0;
        } else if (error != std::errc()) {
            return false;
        }
        return Scalar(DataStore(value));
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        text_.assign(text, length);
        return Scalar(DataStore(text_));
    }
    // The member is made with its value, which saves making an empty one and replacing it.
    bool Key(const char* name, rapidjson::SizeType length, bool) {
        key_.assign(name, length);
        return true;
    }
    bool StartObject() { return Open(Target(), false); }
    bool StartArray() {
        DataStore& target = Target();
        target = DataStore(Type::Array);
        return Open(target, true);
    }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

private:
    struct Frame {
        DataStore* container;
        bool isArray;
    };

    // Where a container or null goes: the root, a new element, or the member named last (an
    // earlier member of that name, if any, stays as it is).
    DataStore& Target() {
        if (frames_.empty()) return root_;
        DataStore& container = *frames_.back().container;
        if (frames_.back().isArray) return container.Push(DataStore());
        return container.Insert(key_, DataStore());
    }
    bool Scalar(DataStore&& value) {
        if (frames_.empty()) return true;  // a scalar root is refused once the parse is complete
        DataStore& container = *frames_.back().container;
        if (frames_.back().isArray) {
            container.Push(std::move(value));
            return true;
        }
        // The container may still be a repeated name's earlier non-object value, which Insert
        // replaces by an object.
        const std::size_t before =
            container.GetType() == Type::Object ? container.ToObject().size() : 0;
        DataStore& member = container.Insert(key_, std::move(value));
        if (container.ToObject().size() == before) member = std::move(value);  // the later wins
        return true;
    }
    bool Open(DataStore& container, bool isArray) {
        if (frames_.size() >= static_cast<std::size_t>(JsonSerializer::MaxDepth)) return false;
        if (frames_.empty()) rootIsContainer_ = true;
        frames_.push_back({&container, isArray});
        return true;
    }
    bool Close() {
        frames_.pop_back();
        return true;
    }

    DataStore& root_;
    std::vector<Frame>
        frames_;        // the open containers, innermost last; element addresses are stable
    std::string key_;   // the member name read last
    std::string text_;  // reused for string values
    bool rootIsContainer_ = false;
};

// The two layouts, told apart at compile time so that the compact path stays as lean as it was.
struct Compact {};
struct Indented {
    unsigned indent;
};

template <class Adapter>
void WriteTree(const DataStore& store, Adapter&& adapter, std::size_t levels, Compact) {
    rapidjson::Writer<std::remove_reference_t<Adapter>> writer(adapter, nullptr, levels);
    DataStoreToJson(store, writer);
}

template <class Adapter>
void WriteTree(const DataStore& store, Adapter&& adapter, std::size_t levels, Indented layout) {
    rapidjson::PrettyWriter<std::remove_reference_t<Adapter>> writer(adapter, nullptr, levels);
    writer.SetIndent(' ', layout.indent);
    DataStoreToJson(store, writer);
}

// Parses into `result`; false on a syntax error. `container` tells whether the root was an
// object or an array.
template <class Source>
bool ReadTree(Source& source, DataStore& result, bool& container) {
    DataInputAdapter<Source> adapter(source);
    JsonToDataStore builder(result);
    rapidjson::Reader reader;
    const bool parsed = !reader.Parse<kParseFlags>(adapter, builder).IsError();
    container = builder.RootIsContainer();
    return parsed;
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
    const int depth = CheckWritable(store, 1, NonFinite::Refuse);

    // Room for the whole nesting up front: once the first byte is out, nothing allocates.
    const auto levels = static_cast<std::size_t>(depth);
    if (auto* text = dynamic_cast<StringOutput*>(output.get()))
        WriteTree(store, DataOutputAdapter<StringOutput>(output, *text), levels, layout);
    else if (auto* file = dynamic_cast<FileOutput*>(output.get()))
        WriteTree(store, DataOutputAdapter<FileOutput>(output, *file), levels, layout);
    else
        WriteTree(store, DataOutputAdapter<IWritable>(output, *output), levels, layout);
}

// The compact text of any tree the writer can hold, scalars, NaN and infinities included.
std::string PrintText(const DataStore& store) {
    const int depth = CheckWritable(store, 1, NonFinite::Write);
    const boost::intrusive_ptr<StringOutput> output(new StringOutput);
    DataOutputAdapter<StringOutput> adapter(output, *output);
    rapidjson::Writer<DataOutputAdapter<StringOutput>, rapidjson::UTF8<>, rapidjson::UTF8<>,
                      rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>
        writer(adapter, nullptr, static_cast<std::size_t>(depth));
    DataStoreToJson(store, writer);
    return output->GetString();
}

}  // namespace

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
    bool parsed;
    bool container;
    if (auto* memory = dynamic_cast<MemoryInput*>(input.get()))
        parsed = ReadTree(*memory, result, container);
    else if (auto* file = dynamic_cast<FileInput*>(input.get()))
        parsed = ReadTree(*file, result, container);
    else
        parsed = ReadTree(*input, result, container);
    if (!parsed) RaiseJsonError("Parse error", ZEL_HERE("Deserialize"));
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
