#include <Quorvex/Exception.h>

namespace Quorvex {

// Out of line so that the vtable and type information live in this library only.
Exception::~Exception() = default;

}  // namespace Quorvex
