#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace Quorvex::Core::detail {

// A stack of plain values whose first `Inline` live inside it, so that a shallow document's
// read takes no heap for them; deeper ones move to the heap, doubling. Neither copied nor moved:
// it may point into itself.
template <class T, std::size_t Inline>
class InlineStack {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    InlineStack() noexcept = default;
    InlineStack(const InlineStack&) = delete;
    InlineStack& operator=(const InlineStack&) = delete;

    bool empty() const noexcept { return end_ == items_; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - items_); }
    // Bytes held on the heap.
    std::size_t HeapBytes() const noexcept {
        return heap_ ? static_cast<std::size_t>(limit_ - items_) * sizeof(T) : 0;
    }
    T& back() noexcept { return end_[-1]; }
    void clear() noexcept { end_ = items_; }
    void pop_back() noexcept { --end_; }
    // Throws std::bad_alloc with the stack unchanged.
    void push_back(const T& item) {
        if (end_ == limit_) Grow();
        *end_++ = item;
    }

private:
    // Pointers, as a vector keeps them, so that the top is one load away.
    [[gnu::noinline]] void Grow() {
        const std::size_t size = this->size(), capacity = 2 * size;
        std::unique_ptr<T[]> grown(new T[capacity]);
        std::memcpy(grown.get(), items_, size * sizeof(T));
        heap_ = std::move(grown);
        items_ = heap_.get();
        end_ = items_ + size;
        limit_ = items_ + capacity;
    }

    T inline_[Inline];
    std::unique_ptr<T[]> heap_;
    T* items_ = inline_;
    T* end_ = inline_;
    T* limit_ = inline_ + Inline;
};

}  // namespace Quorvex::Core::detail
