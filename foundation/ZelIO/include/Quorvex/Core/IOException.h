#pragma once

#include <Quorvex/Core/CoreException.h>

namespace Quorvex::Core {

/// Raised by the concrete streams when the operating system refuses an operation or data runs
/// out. DescriptionInfo names the path (or stream) and the reason.
class ZELIO_EXPORT IOException : public virtual CoreException {
public:
    IOException() = default;
    IOException(const IOException&) = default;
    IOException(IOException&&) = default;
    IOException& operator=(const IOException&) = default;
    IOException& operator=(IOException&&) = default;
    ~IOException() override;
};

}  // namespace Quorvex::Core
