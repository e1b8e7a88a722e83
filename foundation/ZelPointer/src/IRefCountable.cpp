#include <Quorvex/IRefCountable.h>

namespace Quorvex {

IRefCountable::~IRefCountable() = default;

void intrusive_ptr_add_ref(const IRefCountable* object) noexcept {
    object->refCount_.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(const IRefCountable* object) noexcept {
    // acq_rel: the deleting thread must see every write made through other references.
    if (object->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

}  // namespace Quorvex
