#pragma once

// Streams for tests: they count every call and can fail on a chosen byte.

#include <Quorvex/Core/BufferedInput.h>
#include <Quorvex/Core/BufferedOutput.h>
#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/IDataOutput.h>

#include <boost/intrusive_ptr.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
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

// A caller's buffered input that hands its bytes out `window` at a time, so that the window's
// edges fall all over a document. Each chunk is copied into a buffer of its own, and a read of
// one byte at a window's end gets the chunk's first byte handed over directly, the window being
// the rest: no byte before a window belongs to it (a plain 'a' lies there instead). Counts the
// calls the reader makes.
class ChunkedInput final : public Quorvex::Core::BufferedInput {
public:
    ChunkedInput(std::string bytes, std::size_t window)
        : bytes_(std::move(bytes)), window_(window), buffer_(window + 1, 'a') {}

    std::uint64_t GetPosition() const override {
        return taken_ - static_cast<std::uint64_t>(End() - Next());
    }
    std::uint64_t GetSize() const override {
        ++sizeQueries;
        return bytes_.size();
    }

    std::size_t underflows = 0;
    mutable std::size_t sizeQueries = 0;

private:
    void Underflow(void* data, std::size_t size) override {
        ++underflows;
        char* out = static_cast<char*>(data);
        for (;;) {
            const std::size_t chunk = std::min(size, static_cast<std::size_t>(End() - Next()));
            if (chunk != 0) std::memcpy(out, Next(), chunk);  // the first window is null
            Advance(Next() + chunk);
            out += chunk;
            size -= chunk;
            if (size == 0) return;
            if (taken_ == bytes_.size()) throw std::out_of_range("read past the end");
            std::size_t next = std::min(window_, bytes_.size() - taken_);
            const char* from = bytes_.data() + taken_;
            taken_ += next;
            const bool direct = size == 1;
            if (direct) {
                *out = *from++;
                --next;
            }
            char* const begin = &buffer_[1];
            std::memcpy(begin, from, next);
            SetWindow(begin, begin + next);
            if (direct) return;
        }
    }

    std::string bytes_;
    std::size_t window_;
    std::string buffer_;     // an 'a', then the current chunk
    std::size_t taken_ = 0;  // bytes copied out as chunks so far
};

// A caller's buffered output whose window holds `window` bytes: the bytes move to `text` when
// it is full. Text() is everything written.
class ChunkedOutput final : public Quorvex::Core::BufferedOutput {
public:
    explicit ChunkedOutput(std::size_t window) : buffer_(new char[window]), window_(window) {
        SetWindow(buffer_.get(), buffer_.get() + window_);
    }

    std::string Text() const { return text_ + std::string(buffer_.get(), Next()); }

    std::size_t overflows = 0;

private:
    void Overflow(const void* data, std::size_t size) override {
        ++overflows;
        text_.append(buffer_.get(), Next());
        text_.append(static_cast<const char*>(data), size);  // before the window is reused
        SetWindow(buffer_.get(), buffer_.get() + window_);
    }

    std::string text_;
    std::unique_ptr<char[]> buffer_;
    std::size_t window_;
};

template <class Stream, class... Args>
boost::intrusive_ptr<Stream> Make(Args&&... args) {
    return boost::intrusive_ptr<Stream>(new Stream(std::forward<Args>(args)...));
}

}  // namespace zeltest
