#pragma once

#include <Quorvex/ZelPointerExport.h>

#include <atomic>

namespace Quorvex {

class IRefCountable;

/// Takes one reference to `object` (boost::intrusive_ptr calls this). Thread-safe; never throws.
ZELPOINTER_EXPORT void intrusive_ptr_add_ref(const IRefCountable* object) noexcept;

/// Drops one reference and deletes `object` when it was the last one. Thread-safe; never throws.
ZELPOINTER_EXPORT void intrusive_ptr_release(const IRefCountable* object) noexcept;

/// Base of every object that boost::intrusive_ptr owns. The count lives in the object and starts
/// at 0, so a new object belongs to the first intrusive_ptr that takes it.
class ZELPOINTER_EXPORT IRefCountable {
public:
    IRefCountable() noexcept = default;
    /// A copy is a new object: it starts with a count of its own.
    IRefCountable(const IRefCountable&) noexcept {}
    IRefCountable& operator=(const IRefCountable&) noexcept { return *this; }
    virtual ~IRefCountable();

    /// The number of references held right now; a snapshot when other threads share the object.
    long GetRefCount() const noexcept { return refCount_.load(std::memory_order_relaxed); }

private:
    friend void intrusive_ptr_add_ref(const IRefCountable*) noexcept;
    friend void intrusive_ptr_release(const IRefCountable*) noexcept;

    mutable std::atomic<long> refCount_{0};
};

}  // namespace Quorvex
