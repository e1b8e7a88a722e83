#pragma once

#include <functional>
#include <utility>

namespace Quorvex::Core::detail {

// Brackets one operation: onEnter runs when the scope is built, onExit when it is destroyed, also
// while an exception leaves the operation; empty callbacks are skipped. When onEnter throws, the
// scope is never built and onExit does not run. onExit must not throw.
class OperationScope {
public:
    OperationScope(const std::function<void()>& onEnter, std::function<void()> onExit)
        : onExit_(std::move(onExit)) {
        if (onEnter) onEnter();
    }
    ~OperationScope() {
        if (onExit_) onExit_();
    }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    std::function<void()> onExit_;
};

}  // namespace Quorvex::Core::detail
