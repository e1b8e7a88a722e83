#pragma once

#include <Quorvex/Core/BufferedInput.h>

#include <stdexcept>
#include <string_view>

namespace Quorvex::Core {
namespace {

// The caller's text as a stream, read where it lies: its window is the whole text. Reads as a
// MemoryInput of the same bytes does, without the copy.
class TextInput final : public BufferedInput {
public:
    explicit TextInput(std::string_view text) noexcept : text_(text) {
        SetWindow(text.data(), text.data() + text.size());
    }

    std::uint64_t GetPosition() const override {
        return static_cast<std::uint64_t>(Next() - text_.data());
    }
    std::uint64_t GetSize() const override { return text_.size(); }

private:
    // Never called: the window holds all GetSize bytes, and the reader takes no more.
    void Underflow(void*, std::size_t) override {
        throw std::out_of_range("JsonSerializer::FromJson: read past the text");
    }

    std::string_view text_;
};

}  // namespace
}  // namespace Quorvex::Core
