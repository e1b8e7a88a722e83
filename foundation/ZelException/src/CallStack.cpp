#include <Quorvex/CallStack.h>

#include <boost/stacktrace.hpp>

namespace Quorvex {

std::string GetCallStack() {
    // Skip this frame: the stack starts at the function that raises.
    return boost::stacktrace::to_string(boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1)));
}

}  // namespace Quorvex
