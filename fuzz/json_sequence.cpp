// JsonSequenceReader on arbitrary bytes, recovering from every refusal with SkipLine as a JSON
// Lines reader does. Reading must end, each call making progress; the library's MemoryInput and a
// caller's stream must see the same documents and refusals at the same places; every document
// read must be one that a write and a read give back unchanged; and a text that Deserialize takes
// whole must come back as that one document.

#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/JsonSequenceReader.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>

#include <boost/exception/get_error_info.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using Quorvex::Core::DataStore;
using Quorvex::Core::IDataInput;
using Quorvex::Core::JsonException;
using Quorvex::Core::JsonSequenceReader;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::MemoryInput;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "json_sequence: %s\n", what);
    std::abort();
}

// A stream the library reaches through its interface only.
class PlainInput final : public IDataInput {
public:
    explicit PlainInput(std::string bytes) : bytes_(std::move(bytes)) {}
    void Read(void* data, std::size_t size) override {
        if (size > bytes_.size() - position_) Fail("read past the end");
        std::memcpy(data, bytes_.data() + position_, size);
        position_ += size;
    }
    std::uint64_t GetPosition() const override { return position_; }
    std::uint64_t GetSize() const override { return bytes_.size(); }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

// What one call of Next gave: a document's text, or a refusal and its place.
struct Event {
    std::string text;
    std::uint64_t line = 0;
    std::uint64_t offset = 0;
    std::uint64_t column = 0;
    bool operator==(const Event& other) const {
        return text == other.text && line == other.line && offset == other.offset &&
               column == other.column;
    }
};

template <class Info>
std::uint64_t Get(const JsonException& error) {
    const std::uint64_t* value = boost::get_error_info<Info>(error);
    return value ? *value : 0;
}

std::vector<Event> ReadAll(const boost::intrusive_ptr<IDataInput>& input, std::size_t size) {
    std::vector<Event> events;
    JsonSequenceReader reader(input);
    DataStore document;
    // Each refusal and SkipLine, and each document, take at least one byte.
    for (std::size_t calls = 0;; ++calls) {
        if (calls > size + 1) Fail("the reader makes no progress");
        try {
            if (!reader.Next(document)) break;
        } catch (const JsonException& error) {
            const std::string* text = boost::get_error_info<JsonException::ParseErrorInfo>(error);
            if (text == nullptr) Fail("a refusal without its text");
            events.push_back({"refused: " + *text, reader.Line(),
                              Get<JsonException::ErrorOffsetInfo>(error),
                              Get<JsonException::ErrorColumnInfo>(error)});
            reader.SkipLine();
            continue;
        }
        const std::string text = JsonSerializer::ToJson(document);
        if (JsonSerializer::FromJson(text) != document) Fail("a document does not read back");
        events.push_back({text, reader.Line()});
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<Event> direct =
        ReadAll(boost::intrusive_ptr<IDataInput>(new MemoryInput(bytes)), size);
    const std::vector<Event> plain =
        ReadAll(boost::intrusive_ptr<IDataInput>(new PlainInput(bytes)), size);
    if (!(direct == plain)) Fail("the two streams read differently");

    DataStore whole;
    try {
        whole = JsonSerializer::FromJson(bytes);
    } catch (const JsonException&) {
        return 0;
    }
    if (direct.size() != 1 || direct[0].text != JsonSerializer::ToJson(whole))
        Fail("a whole text is not one document of the sequence");
    return 0;
}
