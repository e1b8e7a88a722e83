#pragma once

// RapidJSON stream adapters over the library's stream interfaces with the library's contract:
// one GetSize and one one-byte Read per input byte, one one-byte Write per output byte. They let
// RapidJSON alone run through the same calls, which bounds what the library can reach.

#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/IDataOutput.h>

#include <cstddef>
#include <cstdint>

namespace zelbench {

class ByteInput {
public:
    using Ch = char;

    explicit ByteInput(Quorvex::Core::IDataInput& stream) : input_(&stream), source_(&stream) {
        Advance();
    }

    char Peek() const { return current_; }
    char Take() {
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
    void Advance() {
        if (consumed_ < input_->GetSize()) {
            source_->Read(&current_, 1);
            ++consumed_;
        } else {
            current_ = '\0';
        }
    }

    const Quorvex::Core::IDataInput* input_;
    Quorvex::Core::IReadable* source_;  // converted once, as the library does
    std::uint64_t consumed_ = 0;
    char current_ = '\0';
};

class ByteOutput {
public:
    using Ch = char;

    explicit ByteOutput(Quorvex::Core::IDataOutput& stream) : sink_(&stream) {}

    void Put(char c) { sink_->Write(&c, 1); }
    void Flush() {}

private:
    Quorvex::Core::IWritable* sink_;
};

}  // namespace zelbench
