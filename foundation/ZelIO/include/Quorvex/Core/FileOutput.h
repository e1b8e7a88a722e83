#pragma once

#include <Quorvex/Core/BufferedOutput.h>

#include <memory>
#include <string>

namespace Quorvex::Core {

/// A buffered output stream over a file or an inherited descriptor such as standard output.
/// Bytes reach the file on Flush, Close, a full buffer or destruction; call Close to learn
/// whether they all arrived. Write throws IOException when a full buffer cannot be written out.
class ZELIO_EXPORT FileOutput final : public BufferedOutput {
public:
    /// Creates or truncates `path`. Throws IOException naming the path and the OS error.
    explicit FileOutput(std::string path);
    /// Writes to `descriptor`, which stays open and owned by the caller; `name` appears in errors.
    FileOutput(int descriptor, std::string name);
    /// Flushes what is left, ignoring errors (call Close to see them), and closes an owned file.
    ~FileOutput() override;

    /// Writes the buffered bytes to the file; throws IOException on failure, and the bytes are
    /// then dropped, not sent again.
    void Flush();
    /// Flushes, then closes an owned file; throws IOException on failure. Later writes throw.
    void Close();

private:
    void Overflow(const void* data, std::size_t size) override;
    void WriteAll(const char* data, std::size_t size);
    [[noreturn]] void Fail(const char* what, int error) const;

    std::string path_;
    int descriptor_ = -1;
    bool owned_ = false;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace Quorvex::Core
