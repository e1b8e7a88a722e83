#pragma once

#include <cstdlib>
#include <new>

namespace Quorvex::Core {
namespace {

// Memory for RapidJSON's internal stacks. CrtAllocator hands a failed realloc on as a null
// pointer, which the stack then writes through; this one throws std::bad_alloc.
class StackAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size) { return Realloc(nullptr, 0, size); }
    void* Realloc(void* block, std::size_t, std::size_t size) {
        if (size == 0) {
            std::free(block);
            return nullptr;
        }
        void* grown = std::realloc(block, size);
        if (grown == nullptr) throw std::bad_alloc();
        return grown;
    }
    static void Free(void* block) noexcept { std::free(block); }
};

}  // namespace
}  // namespace Quorvex::Core
