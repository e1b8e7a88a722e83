#pragma once

#include <Quorvex/ZelExceptionExport.h>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>

#include <exception>
#include <string>

namespace Quorvex {

/// Tag of a readable description of an error.
struct TagDescription;
/// Tag of the call stack captured where an error was raised (see GetCallStack).
struct TagCallStack;

/// Error information: a readable description.
using DescriptionInfo = boost::error_info<TagDescription, std::string>;
/// Error information: the call stack at the raise site.
using CallStackInfo = boost::error_info<TagCallStack, std::string>;

/// Root of every exception of the Quorvex libraries. It has no data and does not override what():
/// every detail of an error travels as boost error information. All bases are virtual.
class ZELEXCEPTION_EXPORT Exception : public virtual std::exception, public virtual boost::exception {
public:
    Exception() = default;
    Exception(const Exception&) = default;
    Exception(Exception&&) = default;
    Exception& operator=(const Exception&) = default;
    Exception& operator=(Exception&&) = default;
    ~Exception() override;
};

}  // namespace Quorvex
