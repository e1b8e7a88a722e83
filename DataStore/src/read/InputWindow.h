#pragma once

#include <Quorvex/Core/BufferedInput.h>
#include <Quorvex/Core/IDataInput.h>

#include "TextPosition.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Quorvex::Core {
namespace {

// The bytes of a buffered input that the reader may take without a call: [base + at, base + end),
// at most the `room` asked for. The bytes from `base` on lie in memory.
struct Window {
    const char* base;
    std::size_t at;
    std::size_t end;
};

Window WindowOf(const BufferedInput& source, std::uint64_t room) {
    const auto left = static_cast<std::size_t>(source.End() - source.Next());
    return {source.Next(), 0, static_cast<std::size_t>(std::min<std::uint64_t>(left, room))};
}

// RapidJSON input stream: one GetSize and one Read per byte, one byte ahead of the reader, so
// after a failure the stream stands one byte past the offending one. Source is BufferedInput
// here, IDataInput for any other stream below. The caller holds the stream's reference, so that
// the reader may copy the adapter into registers for its inner loops (StreamTraits in
// ReaderHooks.h).
//
// A buffered stream's one-byte Read is done here on a copy of its window: the stream's size is
// fixed while it is read, so the window ends where GetSize says. Read itself loads the window
// from the stream after every byte it stores; the copy keeps it in registers, and only the new
// place is stored, so the stream stands where Read would leave it whenever anyone could look. At
// the window's end the stream's own Read is called, which refills it.
template <class Source>
class DataInputAdapter : public InputPosition {
public:
    using Ch = char;

    explicit DataInputAdapter(Source& source)
        : input_(&source), window_(WindowOf(source, source.GetSize())) {
        Advance();
    }

    // The reader's per-byte calls; forced inline, as g++ leaves some out of line otherwise.
    [[gnu::always_inline]] char Peek() const { return current_; }
    [[gnu::always_inline]] char Take() {
        const char c = current_;
        Advance();
        return c;
    }

    // RapidJSON's whitespace loop (see SkipWhitespace in ReaderHooks.h), noting where lines begin.
    // Within the window a run of spaces is a compare, a load and an increment per byte, and the
    // count and the stream's position are brought up to date once at its end: nothing in the loop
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
                input_->Advance(window_.base + at);
            }
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
            Advance();  // past the window, whitespace still
            if (c == '\n') NoteLineBreak(Tell());
        }
    }

    // The bytes from the one looked at to the window's end, when they lie in memory (after a
    // refill the one looked at does not: then 0); for a scan of many bytes at once.
    [[gnu::always_inline]] std::size_t Span(const char*& bytes) const {
        if (window_.at == 0) return 0;
        bytes = window_.base + window_.at - 1;
        return window_.end - window_.at + 1;
    }
    // Takes `count` of the bytes Span gave, fewer than all of them, as `count` Takes would.
    [[gnu::always_inline]] void TakeSpan(std::size_t count) {
        current_ = window_.base[window_.at + count - 1];
        window_.at += count;
        advanced_ += count;
        input_->Advance(window_.base + window_.at);
    }

    // Write side of the stream concept; the reader never calls it.
    char* PutBegin() { return nullptr; }
    void Put(char) {}
    void Flush() {}
    std::size_t PutEnd(char*) { return 0; }

private:
    [[gnu::always_inline]] void Advance() {
        if (window_.at != window_.end) {
            current_ = window_.base[window_.at];
            ++window_.at;
            input_->Advance(window_.base + window_.at);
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
        return {WindowOf(input, size - advanced - 1), byte};
    }

    Source* input_;
    Window window_;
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

    std::size_t Span(const char*&) const { return 0; }
    void TakeSpan(std::size_t) {}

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

}  // namespace
}  // namespace Quorvex::Core
