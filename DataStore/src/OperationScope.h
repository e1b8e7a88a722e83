#pragma once

#include <functional>
#include <utility>

namespace Quorvex::Core::detail {

// Brackets one operation: onEnter runs when the scope is built (if startNow), onExit when it is
// destroyed, also while an exception leaves the operation. Each runs at most once; empty
// callbacks are skipped. onExit must not throw.
class OperationScope {
public:
    OperationScope(const std::function<void()>& onEnter, const std::function<void()>& onExit,
                   bool startNow)
        : onEnter_(onEnter), onExit_(onExit) {
        if (startNow) Start();
    }
    ~OperationScope() {
        if (started_ && onExit_) onExit_();
        started_ = false;
    }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    void Start() {
        if (!started_ && onEnter_) onEnter_();
        started_ = true;
    }

    bool started_ = false;
    std::function<void()> onEnter_;
    std::function<void()> onExit_;
};

}  // namespace Quorvex::Core::detail
