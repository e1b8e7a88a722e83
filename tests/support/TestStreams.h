#pragma once

// Streams for tests: they count every call and can fail on a chosen byte.

#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/IDataOutput.h>

#include <boost/intrusive_ptr.hpp>

#include <cstring>
#include <stdexcept>
#include <string>

namespace zeltest {

// Thrown by the test streams; not derived from any library exception, so a test can tell that it
// passed through unchanged.
struct StreamFailure : std::runtime_error {
    explicit StreamFailure(std::size_t byte)
        : std::runtime_error("stream failure at byte " + std::to_string(byte)), byte(byte) {}
    std::size_t byte;
};

class CountingInput final : public Quorvex::Core::IDataInput {
public:
    explicit CountingInput(std::string bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}

    // GetSize reports `size` instead of the real length.
    void SetReportedSize(std::uint64_t size) { size_ = size; }
    // Read of the byte with this zero-based number throws StreamFailure.
    void FailAtByte(std::size_t byte) { failAt_ = byte; }

    void Read(void* data, std::size_t size) override {
        ++reads;
        bytesRead += size;
        if (position_ <= failAt_ && failAt_ < position_ + size) throw StreamFailure(failAt_);
        if (size > bytes_.size() - position_) throw std::out_of_range("read past the end");
        std::memcpy(data, bytes_.data() + position_, size);
        position_ += size;
    }
    std::uint64_t GetPosition() const override { return position_; }
    std::uint64_t GetSize() const override {
        ++sizeQueries;
        return size_;
    }

    std::size_t reads = 0;
    std::size_t bytesRead = 0;
    mutable std::size_t sizeQueries = 0;

private:
    std::string bytes_;
    std::uint64_t size_;
    std::size_t position_ = 0;
    std::size_t failAt_ = static_cast<std::size_t>(-1);
};

class CountingOutput final : public Quorvex::Core::IDataOutput {
public:
    // Write of the byte with this zero-based number throws StreamFailure.
    void FailAtByte(std::size_t byte) { failAt_ = byte; }

    void Write(const void* data, std::size_t size) override {
        ++writes;
        if (size != 1) ++multiByteWrites;
        if (text.size() <= failAt_ && failAt_ < text.size() + size) throw StreamFailure(failAt_);
        text.append(static_cast<const char*>(data), size);
    }

    std::string text;
    std::size_t writes = 0;
    std::size_t multiByteWrites = 0;

private:
    std::size_t failAt_ = static_cast<std::size_t>(-1);
};

template <class Stream, class... Args>
boost::intrusive_ptr<Stream> Make(Args&&... args) {
    return boost::intrusive_ptr<Stream>(new Stream(std::forward<Args>(args)...));
}

}  // namespace zeltest
