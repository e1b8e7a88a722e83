#include "HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

// glibc's own entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// malloc_usable_size gives the same number at allocation and release, so no header is needed.
std::atomic<bool> counting{false};
long long live = 0;
long long peak = 0;
std::size_t allocations = 0;

void Count(void* block) noexcept {
    if (block == nullptr || !counting.load(std::memory_order_relaxed)) return;
    live += static_cast<long long>(malloc_usable_size(block));
    if (live > peak) peak = live;
    ++allocations;
}

void Uncount(void* block) noexcept {
    if (block == nullptr || !counting.load(std::memory_order_relaxed)) return;
    live -= static_cast<long long>(malloc_usable_size(block));
}

}  // namespace

// The C allocator itself is replaced, not only operator new (whose default calls malloc): the
// libraries measured also take memory through malloc and realloc directly (RapidJSON's stacks,
// a reader's text buffer), and a peak that missed those would favour whoever uses them.
extern "C" {

void* malloc(std::size_t size) {
    void* block = __libc_malloc(size);
    Count(block);
    return block;
}

void* calloc(std::size_t count, std::size_t size) {
    void* block = __libc_calloc(count, size);
    Count(block);
    return block;
}

void* realloc(void* block, std::size_t size) {
    if (block == nullptr) return malloc(size);
    Uncount(block);
    void* grown = __libc_realloc(block, size);
    // A failed realloc keeps the block; realloc to zero frees it and may return null.
    if (grown != nullptr)
        Count(grown);
    else if (size != 0)
        Count(block);
    return grown;
}

void* memalign(std::size_t alignment, std::size_t size) {
    void* block = __libc_memalign(alignment, size);
    Count(block);
    return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* block = memalign(alignment, size);
    if (block == nullptr) return 12;  // ENOMEM
    *out = block;
    return 0;
}

void free(void* block) {
    Uncount(block);
    __libc_free(block);
}

}  // extern "C"

namespace zelbench {

HeapScope::HeapScope() {
    live = 0;
    peak = 0;
    allocations = 0;
    counting.store(true, std::memory_order_relaxed);
}

HeapScope::~HeapScope() {
    counting.store(false, std::memory_order_relaxed);
}

HeapUse HeapScope::Finish() {
    counting.store(false, std::memory_order_relaxed);
    return {static_cast<std::size_t>(peak), allocations};
}

long long HeapScope::LiveBytes() const {
    return live;
}

}  // namespace zelbench
