#pragma once

// Streams as a caller writes them for the library: final classes of the benchmark, which the
// library reaches only through IDataInput and IDataOutput, so every byte costs virtual calls.

#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/IDataOutput.h>

#include <cstring>
#include <stdexcept>
#include <string>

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

}  // namespace zelbench
