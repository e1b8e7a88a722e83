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

MemoryInput::~MemoryInput() = default;

void MemoryInput::ReadSlow(void* data, std::size_t size) {
    if (size > bytes_.size() - position_) RaisePastEnd(size);
    if (size != 0) std::memcpy(data, bytes_.data() + position_, size);
    position_ += size;
}

void MemoryInput::RaisePastEnd(std::size_t size) const {
    detail::RaiseIO("memory input: read past the end (" + std::to_string(size) + " bytes wanted, " +
                        std::to_string(bytes_.size() - position_) + " left)",
                    BOOST_CURRENT_LOCATION);
}

StringOutput::~StringOutput() = default;

const std::string& StringOutput::GetString() const noexcept {
    bytes_.resize(static_cast<std::size_t>(next_ - bytes_.data()));  // shrinking keeps the storage
    end_ = next_;
    return bytes_;
}

void StringOutput::Reserve(std::size_t size) {
    Open(std::max(size, static_cast<std::size_t>(next_ - bytes_.data())));
}

void StringOutput::Clear() noexcept {
    next_ = bytes_.data();
}

void StringOutput::Open(std::size_t size) {
    const std::size_t used = static_cast<std::size_t>(next_ - bytes_.data());
    if (size > bytes_.capacity()) bytes_.reserve(size);  // may move the bytes; the pointers follow
    bytes_.resize(bytes_.capacity());
    next_ = bytes_.data() + used;
    end_ = bytes_.data() + bytes_.size();
}

void StringOutput::WriteSlow(const void* data, std::size_t size) {
    if (size > static_cast<std::size_t>(end_ - next_)) {
        const std::size_t used = static_cast<std::size_t>(next_ - bytes_.data());
        if (size > bytes_.max_size() - used) throw std::length_error("StringOutput: too long");
        const std::size_t needed = used + size;
        // Doubling keeps reallocations rare on the one-byte path.
        Open(needed <= bytes_.capacity()
                 ? needed
                 : std::max({needed, 2 * bytes_.capacity(), std::size_t{256}}));
    }
    if (size != 0) std::memcpy(next_, data, size);
    next_ += size;
}

}  // namespace Quorvex::Core
