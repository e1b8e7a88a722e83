#pragma once

#include <Quorvex/Core/IDataInput.h>

namespace Quorvex::Core {

/// An input stream that holds its next bytes in memory, the window, which readers take straight
/// from memory; one virtual call, Underflow, serves a read that the window cannot. The JSON reader
/// takes the window's bytes itself, so a class derived from this one reads as fast as the
/// library's own streams. A derived class sets the window and implements Underflow, GetPosition
/// and GetSize.
class ZELIO_EXPORT BufferedInput : public IDataInput {
public:
    BufferedInput(const BufferedInput&) = delete;  // a copy would read the other's window
    BufferedInput& operator=(const BufferedInput&) = delete;
    ~BufferedInput() override;

    /// Takes `size` bytes from the window, or hands the read to Underflow when it holds fewer;
    /// throws what Underflow throws.
    [[gnu::always_inline]] void Read(void* data, std::size_t size) final {
        const char* const at = next_;
        if (size == 1 && at != end_) {
            *static_cast<char*>(data) = *at;
            next_ = at + 1;
            return;
        }
        ReadSlow(data, size);
    }

    /// @name The window
    /// [Next(), End()) are the stream's next bytes. Code that reads them itself (the JSON reader
    /// does) takes them with Advance; the window changes only on a Read that it cannot serve.
    /// @{
    /// The byte the next read takes.
    const char* Next() const noexcept { return next_; }
    /// Just past the window's last byte.
    const char* End() const noexcept { return end_; }
    /// Takes the bytes before `next`, which lies in [Next(), End()], as Read would.
    void Advance(const char* next) noexcept { next_ = next; }
    /// @}

protected:
    /// Starts with an empty window: the first read goes to Underflow.
    BufferedInput() noexcept = default;

    /// Makes [begin, end) the window. The bytes stay where they are until the window changes.
    void SetWindow(const char* begin, const char* end) noexcept {
        next_ = begin;
        end_ = end;
    }

    /// Called by Read when the window holds fewer than `size` bytes: stores the next `size` bytes
    /// at `data`, taking the window's and setting new windows as needed, or throws when the input
    /// cannot deliver them. The one call a read makes past the window's end.
    virtual void Underflow(void* data, std::size_t size) = 0;

private:
    void ReadSlow(void* data, std::size_t size);

    const char* next_ = nullptr;
    const char* end_ = nullptr;
};

}  // namespace Quorvex::Core
