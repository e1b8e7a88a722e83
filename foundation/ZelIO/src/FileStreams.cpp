/*
 * Moves bytes between POSIX file descriptors and a 64 KiB buffer, for reading regular files and
 * for writing files or descriptors opened elsewhere. Both classes expose part of the buffer as a
 * window; Underflow and Overflow handle requests the window cannot serve, by refilling or flushing
 * it. A failed system call, other than one retried after a signal, surfaces as an IOException that
 * names the path. A closed output has descriptor -1 and an empty window, so later writes fail.
 */
#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/FileOutput.h>

#include "IORaise.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvex::Core {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// The caller passes errno as a number because a later call such as close may overwrite it.
// Example: "a.json: cannot open: No such file or directory".
std::string Reason(const std::string& path, const char* what, int error) {
    return path + ": " + what + ": " + std::strerror(error);
}

}  // namespace

FileInput::FileInput(std::string path) : path_(std::move(path)) {
    // Non-blocking, so that a FIFO without a writer is refused below rather than waited for.
    descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor_ < 0) detail::RaiseIO(Reason(path_, "cannot open", errno), ZEL_HERE(__func__));
    struct stat info {};
    // errno is stale once fstat has succeeded, so only its failure reports it.
    const bool statFailed = ::fstat(descriptor_, &info) != 0;
    if (statFailed || !S_ISREG(info.st_mode)) {
        // The destructor does not run for a constructor that throws, so each failure path closes
        // the descriptor itself, after saving errno.
        const int error = errno;
        ::close(descriptor_);
        if (statFailed) detail::RaiseIO(Reason(path_, "cannot read", error), ZEL_HERE(__func__));
        if (S_ISDIR(info.st_mode))
            detail::RaiseIO(Reason(path_, "cannot read", EISDIR), ZEL_HERE(__func__));
        detail::RaiseIO(path_ + ": cannot read: not a regular file", ZEL_HERE(__func__));
    }
    // A read of a region under a mandatory lock fails with EAGAIN when non-blocking.
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(descriptor_);
        detail::RaiseIO(Reason(path_, "cannot read", error), ZEL_HERE(__func__));
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    try {
        buffer_.reset(new char[kBufferSize]);
        capacity_ = kBufferSize;
        // An empty window sends the first read to Underflow, which fills the buffer.
        SetWindow(buffer_.get(), buffer_.get());
        // The system makes up some files as they are read (/proc, /sys) and gives them size 0:
        // their size is what reading them finds.
        if (size_ == 0) ReadWhole();
    } catch (...) {
        ::close(descriptor_);
        throw;
    }
}

FileInput::~FileInput() {
    ::close(descriptor_);
}

std::size_t FileInput::ReadSome(char* into, std::size_t size) const {
    ssize_t got;
    do {
        got = ::read(descriptor_, into, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) detail::RaiseIO(Reason(path_, "read failed", errno), ZEL_HERE(__func__));
    return static_cast<std::size_t>(got);
}

// Growing as soon as the buffer is full keeps room for the next read; a read of zero bytes would
// look like the end. For 100,000 bytes, 65,536 fill the buffer, it doubles to 131,072, and 34,464
// more fit.
void FileInput::ReadWhole() {
    std::size_t used = 0;
    while (const std::size_t got = ReadSome(buffer_.get() + used, capacity_ - used)) {
        used += got;
        if (used == capacity_) {
            std::unique_ptr<char[]> grown(new char[2 * capacity_]);
            std::memcpy(grown.get(), buffer_.get(), used);
            buffer_ = std::move(grown);
            capacity_ *= 2;
        }
    }
    size_ = filled_ = used;
    SetWindow(buffer_.get(), buffer_.get() + used);
}

// Overwrites the buffer from its start, so the window must be used up first. The end of the file
// is an error here because the caller still wants bytes.
void FileInput::Refill() {
    const std::size_t got = ReadSome(buffer_.get(), capacity_);
    if (got == 0) detail::RaiseIO(path_ + ": unexpected end of file", ZEL_HERE(__func__));
    filled_ += got;
    SetWindow(buffer_.get(), buffer_.get() + got);
}

// With 10 bytes left and 70,000 wanted, this copies 10, refills, copies 65,536, refills and copies
// the last 4,454, provided each refill is full.
void FileInput::Underflow(void* data, std::size_t size) {
    char* out = static_cast<char*>(data);
    for (;;) {
        const std::size_t chunk = std::min(size, static_cast<std::size_t>(End() - Next()));
        std::memcpy(out, Next(), chunk);
        Advance(Next() + chunk);
        out += chunk;
        size -= chunk;
        if (size == 0) return;
        Refill();
    }
}

FileOutput::FileOutput(std::string path) : path_(std::move(path)), owned_(true) {
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor_ < 0) Fail("cannot open", errno);
    buffer_.reset(new char[kBufferSize]);
    SetWindow(buffer_.get(), buffer_.get() + kBufferSize);
}

FileOutput::FileOutput(int descriptor, std::string name)
    : path_(std::move(name)), descriptor_(descriptor), buffer_(new char[kBufferSize]) {
    SetWindow(buffer_.get(), buffer_.get() + kBufferSize);
}

FileOutput::~FileOutput() {
    try {
        Close();
    } catch (...) {  // a destructor cannot report; Close is how callers learn of failures
    }
}

void FileOutput::Fail(const char* what, int error) const {
    detail::RaiseIO(Reason(path_, what, error), ZEL_HERE(__func__));
}

// One write may accept only part of the data, so the loop goes on from the first byte not taken.
void FileOutput::WriteAll(const char* data, std::size_t size) {
    while (size != 0) {
        const ssize_t put = ::write(descriptor_, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            Fail("write failed", errno);
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

void FileOutput::Flush() {
    if (descriptor_ < 0) Fail("write failed", EBADF);
    char* const begin = buffer_.get();
    const std::size_t pending = static_cast<std::size_t>(Next() - begin);
    Advance(begin);  // a failed write is not retried: the bytes are reported lost
    WriteAll(begin, pending);
}

void FileOutput::Close() {
    if (descriptor_ < 0) return;
    try {
        Flush();
    } catch (...) {
        // The flush error is the one reported, so the result of this close is ignored.
        if (owned_) ::close(descriptor_);
        descriptor_ = -1;
        SetWindow(buffer_.get(), buffer_.get());
        throw;
    }
    const int descriptor = descriptor_;
    // Cleared before closing, so that the destructor does not close the same number again if close
    // fails.
    descriptor_ = -1;
    SetWindow(buffer_.get(), buffer_.get());  // no room: further writes reach Overflow and fail
    if (owned_ && ::close(descriptor) != 0) Fail("close failed", errno);
}

void FileOutput::Overflow(const void* data, std::size_t size) {
    if (descriptor_ < 0) Fail("write failed", EBADF);
    const char* in = static_cast<const char*>(data);
    // Data of at least a buffer's size skips the copy. The pending bytes go out first to keep the
    // order.
    if (size >= kBufferSize) {
        Flush();
        WriteAll(in, size);
        return;
    }
    // The data is smaller than the buffer here, so it fits after a flush.
    if (size > static_cast<std::size_t>(End() - Next())) Flush();
    std::memcpy(Next(), in, size);
    Advance(Next() + size);
}

}  // namespace Quorvex::Core
