#pragma once

#include <Quorvex/Core/BufferedInput.h>

#include <memory>
#include <string>

namespace Quorvex::Core {

/// A buffered input stream over a regular file. Its size is taken when the file is opened; a file
/// whose size the system does not know (it reports 0, as /proc files do) is read whole then.
/// Read throws IOException (path, OS error or "unexpected end of file") when the bytes cannot be
/// read; the position is unspecified afterwards.
class ZELIO_EXPORT FileInput final : public BufferedInput {
public:
    /// Opens `path` for reading. Throws IOException naming the path and the OS error when it
    /// cannot be opened or read, or is not a regular file; a FIFO or device is refused at once,
    /// unopened by any writer or not.
    explicit FileInput(std::string path);
    ~FileInput() override;

    std::uint64_t GetPosition() const override {
        return filled_ - static_cast<std::uint64_t>(End() - Next());
    }
    std::uint64_t GetSize() const override { return size_; }
    /// The path given when opening.
    const std::string& GetPath() const noexcept { return path_; }

private:
    void Underflow(void* data, std::size_t size) override;
    std::size_t ReadSome(char* into, std::size_t size) const;
    void Refill();
    void ReadWhole();

    std::string path_;
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t filled_ = 0;  // bytes moved from the file into the buffer so far
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;  // of buffer_
};

}  // namespace Quorvex::Core
