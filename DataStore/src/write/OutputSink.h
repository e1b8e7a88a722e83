#pragma once

#include <Quorvex/Core/BufferedOutput.h>
#include <Quorvex/Core/IDataOutput.h>

#include <cstddef>

// The write path is inlined into the recursive walk only when optimizing: unoptimized, each
// inlined call keeps stack slots of its own, and the walk's frame would outgrow a small stack at
// the depth limit.
#if defined(__OPTIMIZE__)
#define ZEL_WRITE_INLINE [[gnu::always_inline]]
#else
#define ZEL_WRITE_INLINE
#endif

namespace Quorvex::Core {
namespace {

// A run of one-byte Writes to Sink. Any stream gets its own Write per byte.
template <class Sink>
class ByteRun {
public:
    explicit ByteRun(Sink& sink) noexcept : sink_(sink) {}
    void Put(char c) { sink_.Write(&c, 1); }
    void Put(const char* bytes, std::size_t length) {
        for (const char* end = bytes + length; bytes != end; ++bytes) Put(*bytes);
    }
    // A stream's own Write per byte has no room to fill in place.
    static char* Room(std::size_t) noexcept { return nullptr; }
    void Commit(char*) noexcept {}
    void Reload() noexcept {}

private:
    Sink& sink_;
};

// For a buffered stream, its one-byte Write done on a copy of its window held in registers: the
// stream's own Write must reload it after every byte, since the char store may alias it. The new
// pointer is stored after every byte, so the stream is right whenever anything else, a full
// window's Write or an exception, sees it.
template <>
class ByteRun<BufferedOutput> {
public:
    explicit ByteRun(BufferedOutput& stream) noexcept : stream_(stream) { Reload(); }
    ZEL_WRITE_INLINE void Put(char c) {
        if (__builtin_expect(next_ != end_, 1)) {
            *next_ = c;
            stream_.Advance(++next_);
            return;
        }
        Slow(stream_, c);
        Reload();
    }
    // Several bytes at once: stored into the window, and the pointer stored once after them.
    ZEL_WRITE_INLINE void Put(const char* bytes, std::size_t length) {
        if (__builtin_expect(static_cast<std::size_t>(end_ - next_) >= length, 1)) {
            for (std::size_t i = 0; i != length; ++i) next_[i] = bytes[i];
            next_ += length;
            stream_.Advance(next_);
            return;
        }
        for (const char* end = bytes + length; bytes != end; ++bytes) Put(*bytes);
    }
    // Where `most` bytes can be filled in place, or null when the window has less room; the
    // filling ends with Commit.
    ZEL_WRITE_INLINE char* Room(std::size_t most) const noexcept {
        return __builtin_expect(static_cast<std::size_t>(end_ - next_) >= most, 1) ? next_
                                                                                   : nullptr;
    }
    // The bytes from Room up to `to` are written.
    ZEL_WRITE_INLINE void Commit(char* to) noexcept {
        next_ = to;
        stream_.Advance(next_);
    }
    // After anything else wrote to the stream.
    void Reload() noexcept {
        next_ = stream_.Next();
        end_ = stream_.End();
    }

private:
    // Out of line and away from `this`, so that the window's fields never need a home in memory.
    [[gnu::noinline]] static void Slow(BufferedOutput& stream, char c) { stream.Write(&c, 1); }

    BufferedOutput& stream_;
    char* next_;
    char* end_;
};

}  // namespace
}  // namespace Quorvex::Core
