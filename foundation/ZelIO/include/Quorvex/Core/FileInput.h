#pragma once

#include <Quorvex/Core/IDataInput.h>

#include <memory>
#include <string>

namespace Quorvex::Core {

namespace detail {
struct InputAccess;
}

/// A buffered input stream over a regular file. Its size is taken when the file is opened.
class ZELIO_EXPORT FileInput final : public IDataInput {
public:
    /// Opens `path` for reading. Throws IOException naming the path and the OS error when it
    /// cannot be opened or is not a regular file; a FIFO or device is refused at once, unopened by
    /// any writer or not.
    explicit FileInput(std::string path);
    ~FileInput() override;
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    /// Throws IOException (path, OS error or "unexpected end of file") when the bytes cannot be
    /// read; the position is unspecified afterwards.
    [[gnu::always_inline]] void Read(void* data, std::size_t size) override {
        if (size == 1 && next_ != end_) {
            *static_cast<char*>(data) = *next_++;
            return;
        }
        ReadSlow(data, size);
    }
    std::uint64_t GetPosition() const override {
        return filled_ - static_cast<std::uint64_t>(end_ - next_);
    }
    std::uint64_t GetSize() const override { return size_; }
    /// The path given when opening.
    const std::string& GetPath() const noexcept { return path_; }

private:
    friend struct detail::InputAccess;  // the JSON reader's one-byte path, inlined

    void ReadSlow(void* data, std::size_t size);
    void Refill();

    std::string path_;
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t filled_ = 0;  // bytes moved from the file into the buffer so far
    std::unique_ptr<char[]> buffer_;
    const char* next_ = nullptr;
    const char* end_ = nullptr;
};

}  // namespace Quorvex::Core
