// The error path of the conversions in <Quorvex/Core/DataStoreConvert.h>.

#include <Quorvex/CallStack.h>
#include <Quorvex/Core/DataStoreConvert.h>

#include "ZelException/src/ThrowLocation.h"

#include <boost/throw_exception.hpp>

namespace Quorvex::Core {

// Raises the errors of failed conversions and builds the path to the value at fault. Both raising
// functions attach an empty path to the error they throw. The prepending functions then add one
// step at the front per call, so the innermost step must come first: index 2, then key a, gives
// /a/2.
DataStoreConversionError::~DataStoreConversionError() = default;

namespace detail {

void RaiseConversionKind(DataStore::Type held, DataStore::Type wanted) {
    boost::wrapexcept<DataStoreReadTypeViolation> violation(DataStoreReadTypeViolation(),
                                                            ZEL_HERE("FromStore"));
    violation << StoreTypeInfo(held) << RequestedTypeInfo(wanted)
              << DescriptionInfo("Read type violation") << PointerInfo(std::string())
              << CallStackInfo(GetCallStack());
    throw violation;
}

void RaiseConversionError(const char* description, const char* function) {
    DataStoreConversionError error;
    error << DescriptionInfo(description) << PointerInfo(std::string())
          << CallStackInfo(GetCallStack());
    boost::throw_exception(error, ZEL_HERE(function));
}

namespace {

// Errors that pass several levels have the step put in front once per level: fine for the
// depths of hand-written types.
void Prepend(DataStoreException& error, const std::string& step) {
    // This points at the string held inside the error, so the insert changes it in place; null
    // means no path is attached yet, and the step becomes the path.
    if (std::string* pointer = boost::get_error_info<PointerInfo>(error))
        pointer->insert(0, step);
    else
        error << PointerInfo(step);
}

}  // namespace

void PrependKey(DataStoreException& error, std::string_view key) {
    std::string step = "/";
    step.reserve(key.size() + 1);
    for (const char c : key) {
        // Escaping in one pass keeps the tilde of an escape from being escaped again: a/b~c
        // becomes /a~1b~0c.
        if (c == '~')
            step += "~0";
        else if (c == '/')
            step += "~1";
        else
            step += c;
    }
    Prepend(error, step);
}

void PrependIndex(DataStoreException& error, std::size_t index) {
    std::string step = "/";
    step += std::to_string(index);
    Prepend(error, step);
}

}  // namespace detail
}  // namespace Quorvex::Core
