#pragma once

#include <Quorvex/Core/IDataOutput.h>

#include <string>

namespace Quorvex::Core {

namespace detail {
struct OutputAccess;
}

/// An output stream that appends to a string it owns. Not copyable.
class ZELIO_EXPORT StringOutput final : public IDataOutput {
public:
    StringOutput() noexcept = default;
    ~StringOutput() override;
    StringOutput(const StringOutput&) = delete;
    StringOutput& operator=(const StringOutput&) = delete;

    /// Appends the bytes; throws std::bad_alloc or std::length_error with the content unchanged.
    /// The one-byte path is a store and a pointer bump; a caller that knows the class inlines it.
    [[gnu::always_inline]] void Write(const void* data, std::size_t size) override {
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

    /// Everything written so far. It trims the spare room that writing keeps in the string, so
    /// like every other member it must not run concurrently with another call on the same
    /// stream, and the reference is good until the next Write, Reserve or Clear. Never throws.
    const std::string& GetString() const noexcept;
    /// Makes room for `size` bytes in total, so that the writes up to it never reallocate.
    /// Throws std::bad_alloc or std::length_error with the content unchanged.
    void Reserve(std::size_t size);
    /// Forgets everything written; keeps the allocated room. Never throws.
    void Clear() noexcept;

private:
    friend struct detail::OutputAccess;  // the JSON writer's one-byte path, inlined

    void WriteSlow(const void* data, std::size_t size);
    void Open(std::size_t size) noexcept;
    void Grow(std::size_t size, const void* data, std::size_t length);
    std::size_t Used() const noexcept { return static_cast<std::size_t>(next_ - bytes_.data()); }

    // The written bytes are [bytes_.data(), next_); [next_, end_) is the room left to write in,
    // and end_ is always bytes_.data() + bytes_.size(). GetString trims bytes_ to what was written.
    mutable std::string bytes_;
    char* next_ = bytes_.data();
    mutable char* end_ = next_;
};

}  // namespace Quorvex::Core
