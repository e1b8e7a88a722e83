#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/IDataOutput.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include "IORaise.h"

#include <cstring>

namespace Quorvex::Core {

IWritable::~IWritable() = default;
IDataOutput::~IDataOutput() = default;
IReadable::~IReadable() = default;
IDataInput::~IDataInput() = default;

MemoryInput::~MemoryInput() = default;

void MemoryInput::ReadSlow(void* data, std::size_t size) {
    if (size > bytes_.size() - position_) {
        detail::RaiseIO("memory input: read past the end (" + std::to_string(size) + " bytes wanted, " +
                            std::to_string(bytes_.size() - position_) + " left)",
                        BOOST_CURRENT_LOCATION);
    }
    if (size != 0) std::memcpy(data, bytes_.data() + position_, size);
    position_ += size;
}

StringOutput::~StringOutput() = default;

}  // namespace Quorvex::Core
