#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvex::Core {
namespace {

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

// A line and a column, both from 1, the column in bytes, lines ended by \n.
struct TextPlace {
    std::uint64_t line;
    std::uint64_t column;
};

// The line count of one read, from its first byte or from `start`, where an earlier read of the
// same stream left it. A stream may itself read JSON inside Read: the count of the read around it
// is put back at the end.
class LineCounting {
public:
    explicit LineCounting(const LineCount& start = {}) : outer_(tLines) { tLines = start; }
    ~LineCounting() { tLines = outer_; }
    LineCounting(const LineCounting&) = delete;
    LineCounting& operator=(const LineCounting&) = delete;

    // Where `offset` lies, for an offset past the last line break counted: the reader stops
    // reading at the offending byte or one past it, and no line break lies in between.
    TextPlace Place(std::uint64_t offset) const {
        return {tLines.breaks + 1, offset - tLines.start + 1};
    }
    // The count so far, for a later read to start from.
    LineCount Now() const { return tLines; }

private:
    const LineCount outer_;
};

}  // namespace
}  // namespace Quorvex::Core
