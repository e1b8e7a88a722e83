#include "HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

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

void* Allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    Count(block);
    return block;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    void* block = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (block == nullptr) throw std::bad_alloc();
    Count(block);
    return block;
}

void Release(void* block) noexcept {
    Uncount(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace zelbench {

HeapScope::HeapScope() {
    live = 0;
    peak = 0;
    allocations = 0;
    counting.store(true, std::memory_order_relaxed);
}

HeapScope::~HeapScope() { counting.store(false, std::memory_order_relaxed); }

HeapUse HeapScope::Finish() {
    counting.store(false, std::memory_order_relaxed);
    return {static_cast<std::size_t>(peak), allocations};
}

long long HeapScope::LiveBytes() const { return live; }

}  // namespace zelbench
