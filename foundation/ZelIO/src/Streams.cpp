#include <Quorvex/Core/BufferedInput.h>
#include <Quorvex/Core/BufferedOutput.h>
#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/IDataOutput.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include "IORaise.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Quorvex::Core {

IWritable::~IWritable() = default;
IDataOutput::~IDataOutput() = default;
IReadable::~IReadable() = default;
IDataInput::~IDataInput() = default;

BufferedInput::~BufferedInput() = default;

void BufferedInput::ReadSlow(void* data, std::size_t size) {
    if (size > static_cast<std::size_t>(end_ - next_)) {
        Underflow(data, size);
        return;
    }
    if (size != 0) std::memcpy(data, next_, size);
    next_ += size;
}

BufferedOutput::~BufferedOutput() = default;

void BufferedOutput::WriteSlow(const void* data, std::size_t size) {
    const auto room = static_cast<std::size_t>(end_ - next_);
    if (size > room || room == 0) {
        Overflow(data, size);
        return;
    }
    if (size != 0) std::memcpy(next_, data, size);  // `data` may lie in the written bytes
    next_ += size;
}

// A copy is a new stream, with a reference count of its own.
MemoryInput::MemoryInput(const MemoryInput& other) : IRefCountable(), bytes_(other.bytes_) {
    SetWindow(bytes_.data() + other.GetPosition(), bytes_.data() + bytes_.size());
}

MemoryInput& MemoryInput::operator=(const MemoryInput& other) {
    const std::uint64_t position = other.GetPosition();
    bytes_ = other.bytes_;
    SetWindow(bytes_.data() + position, bytes_.data() + bytes_.size());
    return *this;
}

MemoryInput::~MemoryInput() = default;

// The window holds every byte left, so a read it cannot serve runs past the end.
void MemoryInput::Underflow(void*, std::size_t size) {
    detail::RaiseIO("memory input: read past the end (" + std::to_string(size) + " bytes wanted, " +
                        std::to_string(End() - Next()) + " left)",
                    ZEL_HERE(__func__));
}

namespace {

#if defined(__cpp_lib_string_resize_and_overwrite)
// The room is opened without being written: every byte of it is written before anything reads it,
// as GetString trims to what was written, so the window spans the whole capacity.
constexpr bool kOpeningFills = false;
void SetLength(std::string& bytes, std::size_t size) noexcept {
    bytes.resize_and_overwrite(size, [](char*, std::size_t length) noexcept { return length; });
}
#else
// Resizing zero-fills, so the room is opened at most a page ahead of the writer: capacity that is
// never written is never touched, nor faulted in.
constexpr bool kOpeningFills = true;
void SetLength(std::string& bytes, std::size_t size) noexcept {
    bytes.resize(size);
}
#endif
constexpr std::size_t kAhead = 4096;

// Where the window ends once it has room for `needed` bytes in all, within `capacity`.
std::size_t OpenedSize(std::size_t needed, std::size_t capacity) noexcept {
    return kOpeningFills ? std::min(capacity, needed + kAhead) : capacity;
}

// The first storage, a page: most texts take one allocation.
constexpr std::size_t kFirst = 4096;

}  // namespace

StringOutput::~StringOutput() = default;

const std::string& StringOutput::GetString() const noexcept {
    if (Next() != End()) {
        bytes_.resize(Used());  // shrinking keeps the storage
        // A stream with room was written to, so it is no const object: the cast is sound.
        const_cast<StringOutput*>(this)->SetWindow(Next(), Next());
    }
    return bytes_;
}

void StringOutput::Reserve(std::size_t size) {
    if (size > bytes_.capacity()) Grow(size, nullptr, 0);
}

void StringOutput::Clear() noexcept {
    SetWindow(bytes_.data(), End());
}

// Makes the first `size` bytes of the storage writable; `size` is within the capacity, so nothing
// moves.
void StringOutput::Open(std::size_t size) noexcept {
    const std::size_t used = Used();
    SetLength(bytes_, size);
    SetWindow(bytes_.data() + used, bytes_.data() + size);
}

// Moves the written bytes, followed by `data`, into storage for at least `size` bytes. The new
// string is built apart: `data` may lie in the old one, and a failed allocation changes nothing.
void StringOutput::Grow(std::size_t size, const void* data, std::size_t length) {
    std::string grown;
    grown.reserve(size);
    grown.append(bytes_.data(), Used());
    if (length != 0) grown.append(static_cast<const char*>(data), length);
    const std::size_t used = grown.size();
    SetLength(grown, OpenedSize(used, grown.capacity()));
    bytes_.swap(grown);
    SetWindow(bytes_.data() + used, bytes_.data() + bytes_.size());
}

void StringOutput::Overflow(const void* data, std::size_t size) {
    if (size > static_cast<std::size_t>(End() - Next())) {
        const std::size_t used = Used();
        const std::size_t limit = bytes_.max_size();
        if (size > limit - used) throw std::length_error("StringOutput: too long");
        const std::size_t needed = used + size;
        const std::size_t capacity = bytes_.capacity();
        if (needed > capacity) {
            // Doubling: the copies add up to fewer bytes than are written, and the spare room stays
            // within the text's size.
            const std::size_t grown = capacity < limit / 2 ? 2 * capacity : limit;
            Grow(std::max({needed, grown, kFirst}), data, size);
            return;
        }
        // The capacity holds it: open room for this write.
        Open(OpenedSize(needed, capacity));
    }
    if (size != 0) std::memcpy(Next(), data, size);  // `data` may lie in the written bytes
    Advance(Next() + size);
}

}  // namespace Quorvex::Core
