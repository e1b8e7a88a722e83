#pragma once

#include <Quorvex/Core/DataStore.h>

#include <cstddef>

namespace Quorvex::Core::detail {

// A thread's scratch stack of elements, kept from one read to the next up to kMaxBytes. Grown
// afresh, it made the first request of 1 KiB or more early in each read, and glibc answers such
// a request by first merging every small block freed since, all of the last tree's among them:
// that merge fell inside the read, and the read's small blocks then came from slower lists.
// Freed when its thread ends, and at exit for the thread that calls exit. A read inside another
// read's stream callback finds the buffer taken and grows its own.
class KeptScratch {
public:
    // Bytes of elements a thread keeps at most.
    static constexpr std::size_t kMaxBytes = 16 * 1024;

    // The buffer this thread kept, empty; an empty vector when it kept none.
    static DataStore::ArrayVector Take() noexcept;
    // Drops the elements of `elements`, then keeps its buffer when it fits and is larger than
    // the one kept. A read that did not end `well` keeps no more buffers than it `took` (0 or
    // 1), so that failing reads hold on to nothing new. A buffer not kept stays in `elements`.
    static void Give(DataStore::ArrayVector& elements, bool took, bool well) noexcept;
};

}  // namespace Quorvex::Core::detail
