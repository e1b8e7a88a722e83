#pragma once

#include <Quorvex/Core/FileOutput.h>
#include <Quorvex/Core/IDataOutput.h>
#include <Quorvex/Core/StringOutput.h>

namespace Quorvex::Core::detail {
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
}  // namespace Quorvex::Core::detail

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
}  // namespace
}  // namespace Quorvex::Core
