#pragma once

// RapidJSON stream adapters over the library's stream interfaces with the library's contract and
// the library's very calls: one GetSize and one one-byte Read per input byte, one one-byte Write
// per output byte. Over a final stream class (MemoryInput, StringOutput) the calls are direct and
// inline, as in the library; over IDataInput or IWritable they are virtual, as the library makes
// them for a caller's own stream. They let RapidJSON alone run through the same calls, which
// bounds what the library can reach.

#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/IDataOutput.h>

#include <rapidjson/stream.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zelbench {

template <class Source>
class ByteInput {
public:
    using Ch = char;

    explicit ByteInput(Source& stream) : input_(&stream), source_(&stream) { Advance(); }

    [[gnu::always_inline]] char Peek() const { return current_; }
    [[gnu::always_inline]] char Take() {
        const char c = current_;
        Advance();
        return c;
    }
    std::size_t Tell() const { return static_cast<std::size_t>(consumed_); }

    char* PutBegin() { return nullptr; }
    void Put(char) {}
    void Flush() {}
    std::size_t PutEnd(char*) { return 0; }

private:
    // Through the interface, Read is reached by the IReadable base, converted once.
    using Reader = std::conditional_t<std::is_same_v<Source, Quorvex::Core::IDataInput>,
                                      Quorvex::Core::IReadable, Source>;

    [[gnu::always_inline]] void Advance() {
        if (consumed_ < input_->GetSize()) {
            char byte;
            source_->Read(&byte, 1);
            current_ = byte;
            ++consumed_;
        } else {
            current_ = '\0';
        }
    }

    Source* input_;
    Reader* source_;
    std::uint64_t consumed_ = 0;
    char current_ = '\0';
};

template <class Sink>
class ByteOutput {
public:
    using Ch = char;

    explicit ByteOutput(Sink& stream) : sink_(&stream) {}

    [[gnu::always_inline]] void Put(char c) { sink_->Write(&c, 1); }
    void Flush() {}

private:
    Sink* sink_;
};

}  // namespace zelbench

namespace rapidjson {
template <class Source>
struct StreamTraits<zelbench::ByteInput<Source>> {
    enum { copyOptimization = 1 };  // as the library declares for its own adapter
};
}  // namespace rapidjson
