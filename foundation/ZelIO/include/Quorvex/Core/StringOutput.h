#pragma once

#include <Quorvex/Core/IDataOutput.h>

#include <string>

namespace Quorvex::Core {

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
        if (size == 1 && next_ != end_) {
            *next_++ = *static_cast<const char*>(data);
            return;
        }
        WriteSlow(data, size);
    }

    /// Everything written so far. The reference shows the bytes written up to this call: after
    /// a later Write, call GetString again. Never throws.
    const std::string& GetString() const noexcept;
    /// Reserves room for `size` bytes in total, so that the writes up to it never reallocate.
    /// Throws std::bad_alloc or std::length_error with the content unchanged.
    void Reserve(std::size_t size);
    /// Forgets everything written; keeps the allocated room. Never throws.
    void Clear() noexcept;

private:
    void WriteSlow(const void* data, std::size_t size);
    void Open(std::size_t size);  // at least `size` bytes of storage, all of it writable

    // The written bytes are [bytes_.data(), next_) and end_ is bytes_.data() + bytes_.size().
    // While writing, bytes_ spans its capacity and [next_, end_) is the room left; GetString trims
    // bytes_ to what was written.
    mutable std::string bytes_;
    char* next_ = bytes_.data();
    mutable char* end_ = next_;
};

}  // namespace Quorvex::Core
