#pragma once

#include <Quorvex/Core/ZelIOExport.h>
#include <Quorvex/IRefCountable.h>

#include <cstddef>
#include <cstdint>

namespace Quorvex::Core {

/// A source of bytes.
// Read comes first among the virtual functions, so the vtable is laid out as the sibling
// libraries' is.
class ZELIO_EXPORT IReadable {
public:
    /// Stores the next `size` bytes at `data`; throws when they cannot be delivered. Readers of
    /// this family call it once per byte, so implementations keep the one-byte path short.
    virtual void Read(void* data, std::size_t size) = 0;
    virtual ~IReadable();
};

/// A reference-counted input stream of known size, held through boost::intrusive_ptr.
class ZELIO_EXPORT IDataInput : public virtual Quorvex::IRefCountable, public virtual IReadable {
public:
    /// The number of bytes read so far.
    virtual std::uint64_t GetPosition() const = 0;
    /// The total number of bytes of the input, counted from its start.
    virtual std::uint64_t GetSize() const = 0;
    ~IDataInput() override;
};

}  // namespace Quorvex::Core
