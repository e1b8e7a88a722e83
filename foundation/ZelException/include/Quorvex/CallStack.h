#pragma once

#include <Quorvex/ZelExceptionExport.h>

#include <string>

namespace Quorvex {

/// The calling thread's stack as text, one frame per line (number, function, file:line where
/// debug information allows), at most 128 frames. Costs a few microseconds; the first call in a
/// process also reads the debug information once. Safe from any thread, and in the child of a
/// fork() made while other threads were in it (fork waits for them); throws only std::bad_alloc.
ZELEXCEPTION_EXPORT std::string GetCallStack();

}  // namespace Quorvex
