#include <Quorvex/Core/CoreException.h>
#include <Quorvex/Core/IOException.h>
#include <Quorvex/Core/JsonException.h>

namespace Quorvex::Core {

// Out of line so that vtables and type information live in this library only.
CoreException::~CoreException() = default;
JsonException::~JsonException() = default;
IOException::~IOException() = default;

}  // namespace Quorvex::Core
