#pragma once

#include <Quorvex/Core/IDataInput.h>

#include <string>

namespace Quorvex::Core {

namespace detail {
struct InputAccess;
}

/// An input stream over a byte string that it owns.
class ZELIO_EXPORT MemoryInput final : public IDataInput {
public:
    /// Takes the bytes (copy or move them in). Never throws beyond the string's own move.
    explicit MemoryInput(std::string bytes) noexcept : bytes_(std::move(bytes)) {}
    ~MemoryInput() override;

    /// Throws IOException when fewer than `size` bytes remain; nothing is consumed then.
    /// Readers call it once per byte; the one-byte path inlines into a caller that knows the class.
    [[gnu::always_inline]] void Read(void* data, std::size_t size) override {
        if (size == 1) {
            // Past the end it throws and never returns: the fast path holds no call.
            if (position_ >= bytes_.size()) RaisePastEnd(size);
            *static_cast<char*>(data) = bytes_[position_++];
            return;
        }
        ReadSlow(data, size);
    }
    std::uint64_t GetPosition() const override { return position_; }
    std::uint64_t GetSize() const override { return bytes_.size(); }

private:
    friend struct detail::InputAccess;  // the JSON reader's one-byte path, inlined

    void ReadSlow(void* data, std::size_t size);
    [[noreturn]] void RaisePastEnd(std::size_t size) const;

    std::string bytes_;
    std::size_t position_ = 0;
};

}  // namespace Quorvex::Core
