#pragma once

// Streams as a caller writes them for the library. CallerInput and CallerOutput derive from
// IDataInput and IDataOutput alone, so the library reaches every byte through virtual calls; the
// buffered ones derive from BufferedInput and BufferedOutput, whose windows the library reads
// and fills itself.

#include <Quorvex/Core/BufferedInput.h>
#include <Quorvex/Core/BufferedOutput.h>
#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/IDataOutput.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelbench {

class CallerInput final : public Quorvex::Core::IDataInput {
public:
    explicit CallerInput(std::string bytes) : bytes_(std::move(bytes)) {}

    void Read(void* data, std::size_t size) override {
        if (size > bytes_.size() - position_) throw std::runtime_error("read past the end");
        std::memcpy(data, bytes_.data() + position_, size);
        position_ += size;
    }
    std::uint64_t GetPosition() const override { return position_; }
    std::uint64_t GetSize() const override { return bytes_.size(); }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

class CallerOutput final : public Quorvex::Core::IDataOutput {
public:
    void Write(const void* data, std::size_t size) override {
        bytes_.append(static_cast<const char*>(data), size);
    }
    const std::string& Text() const { return bytes_; }

private:
    std::string bytes_;
};

// The whole text is the window.
class CallerBufferedInput final : public Quorvex::Core::BufferedInput {
public:
    explicit CallerBufferedInput(std::string bytes) : bytes_(std::move(bytes)) {
        SetWindow(bytes_.data(), bytes_.data() + bytes_.size());
    }

    std::uint64_t GetPosition() const override {
        return static_cast<std::uint64_t>(Next() - bytes_.data());
    }
    std::uint64_t GetSize() const override { return bytes_.size(); }

private:
    void Underflow(void*, std::size_t) override { throw std::runtime_error("read past the end"); }

    std::string bytes_;
};

// A buffer that doubles when full; the window is its unwritten room.
class CallerBufferedOutput final : public Quorvex::Core::BufferedOutput {
public:
    std::string_view Text() const {
        return {buffer_.get(), static_cast<std::size_t>(Next() - buffer_.get())};
    }

private:
    void Overflow(const void* data, std::size_t size) override {
        const auto used = static_cast<std::size_t>(Next() - buffer_.get());
        const std::size_t capacity = std::max({2 * capacity_, used + size, std::size_t{4096}});
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (used != 0) std::memcpy(grown.get(), buffer_.get(), used);
        std::memcpy(grown.get() + used, data, size);  // `data` may lie in the old buffer
        buffer_ = std::move(grown);
        capacity_ = capacity;
        SetWindow(buffer_.get() + used + size, buffer_.get() + capacity);
    }

    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
};

}  // namespace zelbench
