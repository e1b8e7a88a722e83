#pragma once

#include <Quorvex/Core/ZelIOExport.h>
#include <Quorvex/Exception.h>

namespace Quorvex::Core {

/// Common base of the core libraries' exceptions (values, streams, JSON). No data of its own.
class ZELIO_EXPORT CoreException : public virtual Quorvex::Exception {
public:
    CoreException() = default;
    CoreException(const CoreException&) = default;
    CoreException(CoreException&&) = default;
    CoreException& operator=(const CoreException&) = default;
    CoreException& operator=(CoreException&&) = default;
    ~CoreException() override;
};

}  // namespace Quorvex::Core
