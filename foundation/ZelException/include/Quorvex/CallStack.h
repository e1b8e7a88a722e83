#pragma once

#include <Quorvex/ZelExceptionExport.h>

#include <string>

namespace Quorvex {

/// The calling thread's stack as text, one frame per line (number, function, file:line where
/// debug information allows). Costs a few microseconds; throws only std::bad_alloc.
ZELEXCEPTION_EXPORT std::string GetCallStack();

}  // namespace Quorvex
