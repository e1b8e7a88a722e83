#include <Quorvex/CallStack.h>
#include <Quorvex/Core/BufferedInput.h>
#include <Quorvex/Core/BufferedOutput.h>
#include <Quorvex/Core/JsonSequenceReader.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/StringOutput.h>

#include "OperationScope.h"
#include "read/ReadTree.h"
#include "read/TextInput.h"
#include "write/TextWriter.h"
#include "write/WriteCheck.h"

#include "ZelException/src/ThrowLocation.h"

#include <glog/logging.h>
#include <boost/throw_exception.hpp>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace Quorvex::Core {

namespace {

using Type = DataStore::Type;

constexpr int kVerbosity = 30;

static_assert(kMaxDepth == JsonSerializer::MaxDepth);

[[noreturn]] void RaiseJsonError(const char* text, const boost::source_location& where) {
    JsonException error;
    error << JsonException::ParseErrorInfo(text);
    error << CallStackInfo(GetCallStack());
    boost::throw_exception(error, where);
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

// Writes `store` at the end of `text`, checking each value as it comes; at the first fault the
// string is taken back to what it held and the fault's JsonException text returned, null when
// the whole tree was written. A string is the one stream whose bytes can be taken back, so it is
// spared the check's walk before writing; it is taken back on any other exception too.
template <class Layout>
const char* WriteChecking(const DataStore& store, StringOutput& text, Layout layout,
                          NonFinite nonFinite) {
    const std::size_t start = text.GetSize();
    try {
        TextWriter<BufferedOutput, Layout, Checking::Inline>(text, nullptr, layout, nonFinite)
            .Write(store);
        return nullptr;
    } catch (const WriteRefusal& refusal) {
        text.Truncate(start);
        return refusal.text;
    } catch (...) {
        text.Truncate(start);
        throw;
    }
}

template <class Layout>
void SerializeAs(const DataStore& store, const boost::intrusive_ptr<IDataOutput>& output,
                 Layout layout) {
    detail::OperationScope scope([] { LogWriting(); }, [] { LogWritingDone(); });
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
    const boost::intrusive_ptr<IDataOutput> reference(output);  // our own, for the whole call
    if (auto* text = dynamic_cast<StringOutput*>(output.get())) {
        if (const char* refusal = WriteChecking(store, *text, layout, NonFinite::Refuse))
            RaiseJsonError(refusal, ZEL_HERE("Serialize"));
        return;
    }
    MemberOrder order;
    if (const char* refusal = CheckWritable(store, NonFinite::Refuse, order))
        RaiseJsonError(refusal, ZEL_HERE("Serialize"));
    const Member* const* members = order.Begin();
    if (auto* buffered = dynamic_cast<BufferedOutput*>(output.get()))
        TextWriter<BufferedOutput, Layout>(*buffered, members, layout).Write(store);
    else
        TextWriter<IWritable, Layout>(*output, members, layout).Write(store);
}

// Calls `read` with the stream as the class whose reading path serves it: a buffered stream is
// read on its window, any other through IDataInput.
template <class Read>
decltype(auto) WithSource(IDataInput& input, Read&& read) {
    if (auto* buffered = dynamic_cast<BufferedInput*>(&input)) return read(*buffered);
    return read(input);
}

// The compact text of any tree the writer can hold, scalars, NaN and infinities included; false
// for a tree too deep or too large for any JSON.
bool PrintText(const DataStore& store, std::string& text) {
    const boost::intrusive_ptr<StringOutput> output(new StringOutput);
    if (WriteChecking(store, *output, Compact{}, NonFinite::Write) != nullptr) return false;
    text = output->TakeString();
    return true;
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
    detail::OperationScope scope([] { LogReading(); }, [] { LogReadingDone(); });
    if (!input)
        boost::throw_exception(
            std::invalid_argument("JsonSerializer::Deserialize: null input stream"),
            ZEL_HERE("Deserialize"));

    const boost::intrusive_ptr<IDataInput> reference(input);  // our own, for the whole call
    DataStore result;
    bool container;
    const Refusal refusal =
        WithSource(*input, [&](auto& source) { return ReadTree(source, result, container); });
    if (refusal.error != nullptr) RaiseReadError(refusal, ZEL_HERE("Deserialize"));
    if (!container) RaiseJsonError("Root object has unsupported type", ZEL_HERE("Deserialize"));
    return result;
}

std::string JsonSerializer::ToJson(const DataStore& store) {
    const boost::intrusive_ptr<StringOutput> output(new StringOutput);
    Serialize(store, output);
    return output->TakeString();
}

std::string JsonSerializer::ToJson(const DataStore& store, unsigned indent) {
    const boost::intrusive_ptr<StringOutput> output(new StringOutput);
    Serialize(store, output, indent);
    return output->TakeString();
}

DataStore JsonSerializer::FromJson(std::string_view text) {
    return Deserialize(boost::intrusive_ptr<TextInput>(new TextInput(text)));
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

namespace detail {
// What a JsonSequenceReader keeps between documents, for the class its stream is read as.
class SequenceState {
public:
    virtual ~SequenceState() = default;
    virtual bool Next(DataStore& out) = 0;
    virtual void SkipLine() = 0;

    std::uint64_t line = 0;  // where the last document started
};
}  // namespace detail

namespace {

constexpr char kRecordSeparator = '\x1E';

// One adapter for the whole stream, so that the byte it has looked at behind a document waits
// for the next one, and offsets count from the stream's start; the line count is carried over
// from one read to the next.
template <class Source>
class Sequence final : public detail::SequenceState {
public:
    Sequence(boost::intrusive_ptr<IDataInput> input, Source& source)
        : input_(std::move(input)), source_(source) {}

    bool Next(DataStore& out) override {
        if (lost_) return false;
        if (refused_.error != nullptr) RaiseReadError(refused_, ZEL_HERE("Next"));
        lost_ = true;  // until this read ends where it knows its place
        const LineCounting lines(lines_);
        DataInputAdapter<Source>& adapter = Adapter();
        for (;;) {
            SkipWhitespace(adapter);
            if (adapter.Peek() != kRecordSeparator) break;
            adapter.Take();
        }
        if (adapter.Peek() == '\0') {
            lines_ = lines.Now();
            lost_ = false;
            pool_.Clear();
            return false;
        }
        line = lines.Place(adapter.Tell()).line;
        DataStore result;
        bool container = false;
        Refusal refusal;
        try {
            if (!builder_) builder_.emplace(adapter, pool_);
            refusal = ReadDocument(adapter, lines, After::More, *builder_, result, container);
        } catch (...) {
            builder_.reset();
            pool_.Clear();
            throw;
        }
        const detail::TreePool::Counts made = pool_.TakeMade();
        pool_.Clear();  // what the next document did not use
        if (builder_->Retained() > kKeptBytes) builder_.reset();
        lines_ = lines.Now();
        lost_ = refusal.placeLost;
        if (refusal.error != nullptr) {
            if (!lost_) refused_ = refusal;
            RaiseReadError(refusal, ZEL_HERE("Next"));
        }
        if (!container) RaiseJsonError("Root object has unsupported type", ZEL_HERE("Next"));
        // The tree `out` held is taken apart for the next document; room for its pieces first,
        // while a failure still leaves `out` as it was (and the place lost).
        lost_ = true;
        pool_.Reserve(delivered_);
        lost_ = false;
        DataStore old = std::move(out);
        out = std::move(result);
        pool_.TakeApart(old);
        delivered_ = made;
        return true;
    }

    void SkipLine() override {
        if (lost_) return;
        lost_ = true;
        refused_ = {};
        const LineCounting lines(lines_);
        DataInputAdapter<Source>& adapter = Adapter();
        for (char c = adapter.Peek(); c != '\0'; c = adapter.Peek()) {
            adapter.Take();
            if (c == '\n') {
                NoteLineBreak(adapter.Tell());
                break;
            }
        }
        lines_ = lines.Now();
        lost_ = false;
    }

private:
    // Made on first use: making it reads the first byte.
    DataInputAdapter<Source>& Adapter() {
        if (!adapter_) adapter_.emplace(source_);
        return *adapter_;
    }

    const boost::intrusive_ptr<IDataInput> input_;  // our own reference, for the reader's life
    Source& source_;
    std::optional<DataInputAdapter<Source>> adapter_;
    LineCount lines_;
    // The pieces of the tree the caller's store held before the last document, which the next
    // one is built from; freed when that one is read, refused or the end is found.
    detail::TreePool pool_;
    // Kept from one document to the next, with its work lists, unless they grew past this.
    std::optional<JsonToDataStore> builder_;
    static constexpr std::size_t kKeptBytes = 1 << 20;
    detail::TreePool::Counts delivered_;  // the pieces of the tree last stored in the caller's
    Refusal refused_;                     // the last refusal, until SkipLine
    bool lost_ = false;                   // an exception left the adapter behind the stream
};

}  // namespace

JsonSequenceReader::JsonSequenceReader(boost::intrusive_ptr<IDataInput> input) {
    if (!input)
        boost::throw_exception(std::invalid_argument("JsonSequenceReader: null input stream"),
                               ZEL_HERE("JsonSequenceReader"));
    IDataInput& stream = *input;
    state_ = WithSource(stream, [&](auto& source) -> std::unique_ptr<detail::SequenceState> {
        using Source = std::remove_reference_t<decltype(source)>;
        return std::make_unique<Sequence<Source>>(std::move(input), source);
    });
}

JsonSequenceReader::JsonSequenceReader(JsonSequenceReader&&) noexcept = default;
JsonSequenceReader& JsonSequenceReader::operator=(JsonSequenceReader&&) noexcept = default;
JsonSequenceReader::~JsonSequenceReader() = default;

bool JsonSequenceReader::Next(DataStore& out) {
    detail::OperationScope scope([] { LogReading(); }, [] { LogReadingDone(); });
    return state_ && state_->Next(out);
}

void JsonSequenceReader::SkipLine() {
    if (state_) state_->SkipLine();
}

std::uint64_t JsonSequenceReader::Line() const noexcept {
    return state_ ? state_->line : 0;
}

std::ostream& Print(std::ostream& stream, const DataStore& store) {
    std::string text;
    bool printable;
    try {
        printable = PrintText(store, text);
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
    if (!printable) {
        stream.setstate(std::ios::failbit);  // throws only if the caller asked for it
        return stream;
    }
    return stream << text;
}

}  // namespace Quorvex::Core
