#pragma once

#include <Quorvex/Core/ZelIOExport.h>
#include <Quorvex/IRefCountable.h>

#include <cstddef>

namespace Quorvex::Core {

/// A sink of bytes.
// Write comes first among the virtual functions, so the vtable is laid out as the sibling
// libraries' is.
class ZELIO_EXPORT IWritable {
public:
    /// Appends `size` bytes from `data`. Reports failure only by throwing. Writers of this family
    /// call it once per byte, so implementations keep the one-byte path short.
    virtual void Write(const void* data, std::size_t size) = 0;
    virtual ~IWritable();
};

/// A reference-counted output stream, held through boost::intrusive_ptr.
class ZELIO_EXPORT IDataOutput : public virtual Quorvex::IRefCountable, public virtual IWritable {
public:
    ~IDataOutput() override;
};

}  // namespace Quorvex::Core
