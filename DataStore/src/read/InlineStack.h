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

    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    // Bytes held on the heap.
    std::size_t HeapBytes() const noexcept { return heap_ ? capacity_ * sizeof(T) : 0; }
    T& back() noexcept { return items_[size_ - 1]; }
    void clear() noexcept { size_ = 0; }
    void pop_back() noexcept { --size_; }
    // Throws std::bad_alloc with the stack unchanged.
    void push_back(const T& item) {
        if (size_ == capacity_) Grow();
        items_[size_++] = item;
    }

private:
    [[gnu::noinline]] void Grow() {
        std::unique_ptr<T[]> grown(new T[2 * capacity_]);
        std::memcpy(grown.get(), items_, size_ * sizeof(T));
        heap_ = std::move(grown);
        items_ = heap_.get();
        capacity_ *= 2;
    }

    T inline_[Inline];
    std::unique_ptr<T[]> heap_;
    T* items_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = Inline;
};

}  // namespace Quorvex::Core::detail
