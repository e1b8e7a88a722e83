#pragma once

#include <Quorvex/Core/BufferedInput.h>

#include <string>

namespace Quorvex::Core {

/// An input stream over a byte string that it owns: its window is the whole string. Read throws
/// IOException when fewer bytes remain than it asks for; nothing is consumed then.
class ZELIO_EXPORT MemoryInput final : public BufferedInput {
public:
    /// Takes the bytes (copy or move them in). Never throws beyond the string's own move.
    explicit MemoryInput(std::string bytes) noexcept : bytes_(std::move(bytes)) {
        SetWindow(bytes_.data(), bytes_.data() + bytes_.size());
    }
    /// A stream over a copy of the bytes, standing where `other` stands.
    MemoryInput(const MemoryInput& other);
    /// Takes a copy of `other`'s bytes and stands where it stands.
    MemoryInput& operator=(const MemoryInput& other);
    ~MemoryInput() override;

    std::uint64_t GetPosition() const override {
        return static_cast<std::uint64_t>(Next() - bytes_.data());
    }
    std::uint64_t GetSize() const override { return bytes_.size(); }

private:
    [[noreturn]] void Underflow(void* data, std::size_t size) override;

    std::string bytes_;
};

}  // namespace Quorvex::Core
