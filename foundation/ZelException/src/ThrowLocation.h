#pragma once

#include <boost/assert/source_location.hpp>

#if __has_include(<source_location>)
#include <source_location>
#endif

// The throw location names the operation as callers know it ("operator []", not "operator[]")
// and the source file without its build path. g++ 12 offers the column only through
// std::source_location (C++20), clang through __builtin_COLUMN.
#if defined(__cpp_lib_source_location)
#define ZEL_HERE(function)                                      \
    ::boost::source_location(__FILE_NAME__, __LINE__, function, \
                             ::std::source_location::current().column())
#else
#define ZEL_HERE(function) \
    ::boost::source_location(__FILE_NAME__, __LINE__, function, __builtin_COLUMN())
#endif
