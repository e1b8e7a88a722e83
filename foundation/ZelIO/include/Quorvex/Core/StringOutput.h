#pragma once

#include <Quorvex/Core/BufferedOutput.h>

#include <string>
#include <utility>

namespace Quorvex::Core {

/// An output stream that appends to a string it owns; its window is the string's spare room.
/// Write throws std::bad_alloc or std::length_error with the content unchanged. Not copyable.
class ZELIO_EXPORT StringOutput final : public BufferedOutput {
public:
    StringOutput() noexcept { SetWindow(bytes_.data(), bytes_.data()); }
    ~StringOutput() override;

    /// Everything written so far. It trims the spare room that writing keeps in the string, so
    /// like every other member it must not run concurrently with another call on the same
    /// stream, and the reference is good until the next Write, Reserve or Clear. Never throws.
    const std::string& GetString() const noexcept;
    /// Everything written so far, moved out of the stream, which is left empty, its room given
    /// with the text. Never throws.
    std::string TakeString() noexcept {
        GetString();
        std::string taken = std::move(bytes_);
        bytes_.clear();
        SetWindow(bytes_.data(), bytes_.data());
        return taken;
    }
    /// Makes room for `size` bytes in total, so that the writes up to it never reallocate.
    /// Throws std::bad_alloc or std::length_error with the content unchanged.
    void Reserve(std::size_t size);
    /// Forgets everything written; keeps the allocated room. Never throws.
    void Clear() noexcept;
    /// The number of bytes written so far. Constant time; never throws.
    std::size_t GetSize() const noexcept { return Used(); }
    /// Forgets the bytes written past the first `size`, keeping the allocated room; does nothing
    /// when `size` is not below GetSize(). Never throws.
    void Truncate(std::size_t size) noexcept {
        if (size < Used()) SetWindow(bytes_.data() + size, End());
    }

private:
    void Overflow(const void* data, std::size_t size) override;
    void Open(std::size_t size) noexcept;
    void Grow(std::size_t size, const void* data, std::size_t length);
    std::size_t Used() const noexcept { return static_cast<std::size_t>(Next() - bytes_.data()); }

    // The written bytes are [bytes_.data(), Next()); the window, [Next(), End()), is the room left
    // to write in, and End() is always bytes_.data() + bytes_.size(). GetString trims bytes_ to
    // what was written.
    mutable std::string bytes_;
};

}  // namespace Quorvex::Core
