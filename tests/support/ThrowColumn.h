#pragma once

// Boost 1.81 records the throw column but offers no lookup for it; this adds one, so that
// boost::get_error_info<boost::throw_column> works as it does in newer Boost. Include it from
// every test that reads the column, never define the specialization elsewhere.

#include <boost/exception/get_error_info.hpp>

namespace boost::exception_detail {
template <>
struct get_info<throw_column> {
    static int* get(const exception& x) {
        return x.throw_column_ != -1 ? &x.throw_column_ : nullptr;
    }
};
}  // namespace boost::exception_detail
