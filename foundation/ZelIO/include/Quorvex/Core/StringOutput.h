#pragma once

#include <Quorvex/Core/IDataOutput.h>

#include <string>

namespace Quorvex::Core {

/// An output stream that appends to a string it owns.
class ZELIO_EXPORT StringOutput final : public IDataOutput {
public:
    StringOutput() = default;
    ~StringOutput() override;

    /// Appends the bytes; throws std::bad_alloc or std::length_error with the string unchanged.
    [[gnu::always_inline]] void Write(const void* data, std::size_t size) override {
        if (size == 1) {
            bytes_.push_back(*static_cast<const char*>(data));
            return;
        }
        bytes_.append(static_cast<const char*>(data), size);
    }

    /// Everything written so far.
    const std::string& GetString() const noexcept { return bytes_; }
    /// Reserves room for `size` bytes in total, so that the writes up to it never reallocate.
    void Reserve(std::size_t size) { bytes_.reserve(size); }
    /// Forgets everything written; keeps the allocated room.
    void Clear() noexcept { bytes_.clear(); }

private:
    std::string bytes_;
};

}  // namespace Quorvex::Core
