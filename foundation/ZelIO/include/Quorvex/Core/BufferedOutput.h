#pragma once

#include <Quorvex/Core/IDataOutput.h>

namespace Quorvex::Core {

/// An output stream that collects bytes in memory, the window, which writers fill straight in
/// memory; one virtual call, Overflow, serves a write that the window has no room for. The JSON
/// writer fills the window itself, so a class derived from this one writes as fast as the
/// library's own streams. A derived class sets the window and implements Overflow, which hands
/// the window's bytes on (or grows it) and makes room. (Only StringOutput, which can take bytes
/// back, is spared the JSON writer's check of the whole tree before the first byte.)
class ZELIO_EXPORT BufferedOutput : public IDataOutput {
public:
    BufferedOutput(const BufferedOutput&) = delete;  // a copy would write into the other's window
    BufferedOutput& operator=(const BufferedOutput&) = delete;
    ~BufferedOutput() override;

    /// Puts the bytes in the window, or hands the write to Overflow when it has too little room;
    /// throws what Overflow throws.
    [[gnu::always_inline]] void Write(const void* data, std::size_t size) final {
        char* const at = next_;
        if (size == 1 && at != end_) {
            // The byte before the pointer: a char store may alias next_, so stored in this order
            // the compiler can keep next_ in a register across a caller's loop of these calls.
            *at = *static_cast<const char*>(data);
            next_ = at + 1;
            return;
        }
        WriteSlow(data, size);
    }

    /// @name The window
    /// [Next(), End()) is the room the next bytes go to. Code that fills it itself (the JSON
    /// writer does) hands the bytes over with Advance; the window changes only on a Write that
    /// it has no room for.
    /// @{
    /// Where the next byte goes.
    char* Next() const noexcept { return next_; }
    /// Just past the room's last byte.
    char* End() const noexcept { return end_; }
    /// The bytes before `next`, which lies in [Next(), End()], are written, as by Write.
    void Advance(char* next) noexcept { next_ = next; }
    /// @}

protected:
    /// Starts with no room: the first write goes to Overflow.
    BufferedOutput() noexcept = default;

    /// Makes [begin, end) the room that the next bytes go to.
    void SetWindow(char* begin, char* end) noexcept {
        next_ = begin;
        end_ = end;
    }

    /// Called by Write when the window has room for fewer than `size` bytes, or none (`size` may
    /// then be 0): takes the `size` bytes at `data`, which may lie in the stream's own bytes,
    /// handing the window's bytes on or growing it and setting a new window, or throws. The one
    /// call a write makes past the window's end.
    virtual void Overflow(const void* data, std::size_t size) = 0;

private:
    void WriteSlow(const void* data, std::size_t size);

    char* next_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace Quorvex::Core
