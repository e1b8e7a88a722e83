#include "KeptScratch.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace Quorvex::Core::detail {
namespace {

using ArrayVector = DataStore::ArrayVector;

// The vector lives in raw thread-local storage, built on first use: a thread_local with a
// destructor registers it with glibc by an allocation whose failure aborts the process. A
// pthread key frees it at thread exit instead.
struct Slot {
    alignas(ArrayVector) unsigned char bytes[sizeof(ArrayVector)];
    bool registered;  // made, and known to the key
    ArrayVector& Get() noexcept { return *std::launder(reinterpret_cast<ArrayVector*>(bytes)); }
};
[[gnu::tls_model("initial-exec")]] thread_local Slot tSlot;

void Release(void* slot) noexcept {
    Slot& held = *static_cast<Slot*>(slot);
    held.Get().~ArrayVector();
    held.registered = false;
}

// Made when the library loads; deleting the key on unload leaves other threads' buffers
// unfreed rather than their exits calling into unmapped code.
struct Key {
    pthread_key_t key{};
    std::atomic<bool> usable{false};
    Key() noexcept { usable.store(pthread_key_create(&key, &Release) == 0); }
    ~Key() {
        if (!usable.exchange(false)) return;
        if (tSlot.registered) {  // the thread calling exit, whose key destructor never runs
            pthread_setspecific(key, nullptr);
            Release(&tSlot);
        }
        pthread_key_delete(key);
    }
} gKey;

}  // namespace

ArrayVector KeptScratch::Take() noexcept {
    ArrayVector taken;
    if (tSlot.registered) taken.swap(tSlot.Get());
    return taken;
}

void KeptScratch::Give(ArrayVector& elements, bool took, bool well) noexcept {
    elements.clear();
    if (!well && !took) return;
    if (elements.capacity() * sizeof(DataStore) > kMaxBytes) return;
    if (!gKey.usable.load(std::memory_order_relaxed)) return;
    if (!tSlot.registered) {
        if (pthread_setspecific(gKey.key, &tSlot) != 0) return;
        new (tSlot.bytes) ArrayVector();
        tSlot.registered = true;
    }
    ArrayVector& kept = tSlot.Get();
    if (elements.capacity() > kept.capacity()) kept.swap(elements);
}

}  // namespace Quorvex::Core::detail
