/*
 * Turns a message into an IOException that also carries the current call stack, and throws it with
 * the source location its caller passes in.
 */
#pragma once

#include <Quorvex/CallStack.h>
#include <Quorvex/Core/IOException.h>

#include "ZelException/src/ThrowLocation.h"

#include <boost/throw_exception.hpp>

#include <string>

namespace Quorvex::Core::detail {

[[noreturn]] inline void RaiseIO(std::string description, const boost::source_location& where) {
    IOException error;
    error << DescriptionInfo(std::move(description));
    error << CallStackInfo(GetCallStack());
    boost::throw_exception(error, where);
}

}  // namespace Quorvex::Core::detail
