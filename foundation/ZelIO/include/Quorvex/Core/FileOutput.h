#pragma once

#include <Quorvex/Core/IDataOutput.h>

#include <memory>
#include <string>

namespace Quorvex::Core {

namespace detail {
struct OutputAccess;
}

/// A buffered output stream over a file or an inherited descriptor such as standard output.
/// Bytes reach the file on Flush, Close, a full buffer or destruction; call Close to learn
/// whether they all arrived.
class ZELIO_EXPORT FileOutput final : public IDataOutput {
public:
    /// Creates or truncates `path`. Throws IOException naming the path and the OS error.
    explicit FileOutput(std::string path);
    /// Writes to `descriptor`, which stays open and owned by the caller; `name` appears in errors.
    FileOutput(int descriptor, std::string name);
    /// Flushes what is left, ignoring errors (call Close to see them), and closes an owned file.
    ~FileOutput() override;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    /// Buffers the bytes; throws IOException when a full buffer cannot be written out.
    [[gnu::always_inline]] void Write(const void* data, std::size_t size) override {
        char* const at = next_;
        if (size == 1 && at != end_) {
            // The byte before the pointer: a char store may alias next_, so stored in this order
            // the compiler can keep next_ in a register across a caller's loop of these calls.
            *at = *static_cast<const char*>(data);
            next_ = at + 1;
            return;
        }
        WriteSlow(data, size);
    }
    /// Writes the buffered bytes to the file; throws IOException on failure.
    void Flush();
    /// Flushes, then closes an owned file; throws IOException on failure. Later writes throw.
    void Close();

private:
    friend struct detail::OutputAccess;  // the JSON writer's one-byte path, inlined

    void WriteSlow(const void* data, std::size_t size);
    void WriteAll(const char* data, std::size_t size);
    [[noreturn]] void Fail(const char* what, int error) const;

    std::string path_;
    int descriptor_ = -1;
    bool owned_ = false;
    std::unique_ptr<char[]> buffer_;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace Quorvex::Core
