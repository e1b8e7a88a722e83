/*
 * Converts C++ values to DataStore trees and back through two overload sets, ToStore and
 * FromStore, chosen by the value's type at compile time. The one-argument templates at the end
 * start a conversion and hand over to the two-argument overloads, which fill a given store or
 * value in place. Containers, optionals and described classes call back into the same overload
 * sets for what they hold, so nested types need no code of their own. Sequences, pairs and tuples
 * become arrays, string-keyed maps and described classes become objects, and an absent optional
 * becomes an empty object or a left-out member.
 */
#pragma once

// The definitions behind <Quorvex/Core/DataStoreConvert.h>; include that header instead.
//
// Refusals are raised inside the library, which attaches the call stack, the throw location and
// an empty PointerInfo. Each container level catches what passes through it, puts its own step
// in front of the pointer and rethrows, so only a failing conversion pays for the pointer.

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/ZelDataStoreExport.h>

#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/mp11/algorithm.hpp>

#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace Quorvex::Core {
namespace detail {

/// Raise a violation (`in` held `held`, the conversion reads `wanted`) or a conversion error with
/// `description`, from the conversion named `function` ("FromStore" or "ToStore").
[[noreturn]] ZELDATASTORE_EXPORT void RaiseConversionKind(DataStore::Type held,
                                                          DataStore::Type wanted);
[[noreturn]] ZELDATASTORE_EXPORT void RaiseConversionError(const char* description,
                                                           const char* function);
/// Puts "/key" (escaped) or "/index" in front of the error's PointerInfo, adding it if absent.
ZELDATASTORE_EXPORT void PrependKey(DataStoreException& error, std::string_view key);
// The steps are added from the inside out. If the third element of a vector member `ports` fails,
// the array level makes the pointer "/2" and the class level then makes it "/ports/2".
ZELDATASTORE_EXPORT void PrependIndex(DataStoreException& error, std::size_t index);

// An empty pointer names the root. Violations raised by the store's own accessors carry no
// PointerInfo, so one that meets no container level on its way out gets it here.
inline void EnsurePointer(DataStoreException& error) {
    if (boost::get_error_info<PointerInfo>(error) == nullptr) error << PointerInfo(std::string());
}

// Compares kinds exactly and converts nothing. Callers run it before the matching accessor, which
// then cannot raise a violation of its own.
inline void Expect(const DataStore& in, DataStore::Type wanted) {
    if (in.GetType() != wanted) RaiseConversionKind(in.GetType(), wanted);
}

// Tells optionals apart at compile time: they may be left out of an object on writing and be
// missing from it on reading.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Types whose store form is an object, for which an empty object is a value, not a null.
template <class T>
struct ReadsObject : std::bool_constant<IsDescribedClass<T> || std::is_same_v<T, DataStore>> {};
// Maps count only with std::string keys, the form that WriteObject and ReadObject handle.
template <class T, class Compare, class Allocator>
struct ReadsObject<std::map<std::string, T, Compare, Allocator>> : std::true_type {};
template <class T, class Hash, class Equal, class Allocator>
struct ReadsObject<std::unordered_map<std::string, T, Hash, Equal, Allocator>> : std::true_type {};

// True only for an optional without a value. Object writers skip such a member, while array
// writers must still store a placeholder to keep later elements at their index.
template <class T>
bool Absent(const T& value) {
    if constexpr (IsOptional<T>::value)
        return !value.has_value();
    else
        return false;
}

// Pushes an empty store for each element first and converts into it, so a finished subtree is not
// moved afterwards. The reference from Push is used up before the next Push, which may reallocate
// the array.
template <class Range>
void WriteArray(DataStore& out, const Range& range) {
    out = DataStore(DataStore::Type::Array);
    std::size_t index = 0;
    try {
        for (const auto& element : range) {
            ToStore(out.Push(DataStore()), element);
            // Counted only after the element succeeded, so in the handler `index` is that of the
            // failing element.
            ++index;
        }
    } catch (DataStoreException& error) {
        PrependIndex(error, index);
        throw;
    }
}

// Reads each element of the array `in` into a fresh Element and hands it to `add`.
template <class Element, class Add>
void ReadArray(const DataStore& in, Add add) {
    // Checked outside the try block: a wrong kind is the fault of the array itself, so no index
    // belongs in the pointer.
    Expect(in, DataStore::Type::Array);
    const DataStore::ArrayVector& elements = in.ToArray();
    std::size_t index = 0;
    try {
        for (; index < elements.size(); ++index) {
            // A local element, not a slot in the target, lets one loop serve std::set as well,
            // whose elements cannot be changed in place. Element must be default constructible.
            Element element{};
            FromStore(elements[index], element);
            add(std::move(element));
        }
    } catch (DataStoreException& error) {
        PrependIndex(error, index);
        throw;
    }
}

template <class Map>
void WriteObject(DataStore& out, const Map& map) {
    // Clear leaves an empty object, so an empty map, or one whose values are all absent, is
    // written as {}.
    out.Clear();
    const std::string* key = nullptr;
    try {
        for (const auto& [name, value] : map) {
            // Set before the conversion that can fail, so the handler finds a valid key. It points
            // at the map's own key, which outlives the loop.
            key = &name;
            if (!Absent(value)) ToStore(out.Insert(name, DataStore()), value);
        }
    } catch (DataStoreException& error) {
        PrependKey(error, *key);
        throw;
    }
}

template <class Map>
void ReadObject(const DataStore& in, Map& map) {
    Expect(in, DataStore::Type::Object);
    const DataStore::ObjectMap& members = in.ToObject();
    // Old entries are dropped once the kind is known to be right. If a member fails later, the map
    // keeps the ones read before it.
    map.clear();
    const std::string* key = nullptr;
    try {
        for (const auto& [name, stored] : members) {
            key = &name;
            typename Map::mapped_type value{};
            FromStore(stored, value);
            // The hint makes insertion cheap when both maps sort names the same way. If the
            // target's Compare treats two names as equal, the first one stays, because
            // emplace_hint does not overwrite.
            map.emplace_hint(map.end(), name, std::move(value));
        }
    } catch (DataStoreException& error) {
        PrependKey(error, *key);
        throw;
    }
}

template <class Tuple, std::size_t... I>
void WriteTuple(DataStore& out, const Tuple& tuple, std::index_sequence<I...>) {
    // Starting from an empty array makes an empty tuple come out as [] and not as an object.
    out = DataStore(DataStore::Type::Array);
    std::size_t index = 0;
    try {
        ((ToStore(out.Push(DataStore()), std::get<I>(tuple)), ++index), ...);
    } catch (DataStoreException& error) {
        // The comma fold runs from left to right and counts after each success, so a failure in
        // the second element of a pair gives index 1.
        PrependIndex(error, index);
        throw;
    }
}

template <class Tuple, std::size_t... I>
void ReadTuple(const DataStore& in, Tuple& tuple, std::index_sequence<I...>) {
    Expect(in, DataStore::Type::Array);
    const DataStore::ArrayVector& elements = in.ToArray();
    // The length must match exactly: an array of three is refused for a pair. This also keeps
    // elements[I] in range below. The error names the array, as it is raised outside the try
    // block.
    if (elements.size() != sizeof...(I)) RaiseConversionError("Wrong array length", "FromStore");
    std::size_t index = 0;
    try {
        ((FromStore(elements[I], std::get<I>(tuple)), ++index), ...);
    } catch (DataStoreException& error) {
        // Elements before this index already hold their new values, since each is read straight
        // into its place in the tuple.
        PrependIndex(error, index);
        throw;
    }
}

// A member's name as a map key, made once: lookups then copy no name. Never destroyed, so that
// conversions run by destructors of other statics still find it.
template <class Descriptor>
const std::string& KeyOf(Descriptor) {
    // Each descriptor type instantiates its own function and so its own string. Initialisation of
    // a local static runs once, even when threads race for it.
    static const std::string* const key = new std::string(Descriptor::name);
    return *key;
}

// Public data members, including those of described base classes, so a derived class converts as
// one flat object.
template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public |
                                                         boost::describe::mod_inherited>;
// Used only to stop compilation when it is not empty, so that a described private member is not
// silently left out.
template <class T>
using HiddenMembers = boost::describe::describe_members<T, boost::describe::mod_protected |
                                                               boost::describe::mod_private |
                                                               boost::describe::mod_inherited>;

}  // namespace detail

inline void ToStore(DataStore& out, bool value) {
    out = DataStore(value);
}
inline void FromStore(const DataStore& in, bool& value) {
    detail::Expect(in, DataStore::Type::Bool);
    value = in.ToBool();
}

template <class T, detail::When<detail::IsInteger<T>>>
void ToStore(DataStore& out, T value) {
    // Types with more value bits than the store's long long (unsigned 64-bit, 128-bit).
    using Stored = std::numeric_limits<long long>;
    // For unsigned long long that is 64 bits against 63, so 9223372036854775807 is stored and
    // 9223372036854775808 is refused. Narrower types fit as they are and compile to no check.
    if constexpr (std::numeric_limits<T>::digits > Stored::digits) {
        bool fits = value <= static_cast<T>(Stored::max());
        // Only a signed type wider than long long can also fall below the store's minimum.
        if constexpr (std::is_signed_v<T>) fits = fits && value >= static_cast<T>(Stored::min());
        if (!fits) detail::RaiseConversionError("Integer out of range", "ToStore");
    }
    out = DataStore(static_cast<long long>(value));
}
template <class T, detail::When<detail::IsInteger<T>>>
void FromStore(const DataStore& in, T& value) {
    detail::Expect(in, DataStore::Type::Int);
    const long long stored = in.ToInt();
    bool fits = true;
    if constexpr (std::is_signed_v<T>) {
        // A signed type as wide as long long or wider holds any stored value, so it needs no
        // check.
        if constexpr (sizeof(T) < sizeof(long long))
            fits =
                stored >= std::numeric_limits<T>::min() && stored <= std::numeric_limits<T>::max();
    } else {
        // Tested first, and the && below relies on it: cast to unsigned, -1 would turn into a huge
        // positive number.
        fits = stored >= 0;
        if constexpr (sizeof(T) < sizeof(long long))
            fits = fits && static_cast<unsigned long long>(stored) <= std::numeric_limits<T>::max();
    }
    // The target is written only after this, so a refused number leaves it unchanged. For example,
    // 70000 is refused for a 16-bit type.
    if (!fits) detail::RaiseConversionError("Integer out of range", "FromStore");
    value = static_cast<T>(stored);
}

inline void ToStore(DataStore& out, double value) {
    out = DataStore(value);
}
inline void FromStore(const DataStore& in, double& value) {
    // An integer is accepted where a floating-point number is wanted, rounded if double cannot
    // hold it exactly. The reverse is refused: the integer overload does not read a stored 3.0.
    if (in.GetType() == DataStore::Type::Int)
        value = static_cast<double>(in.ToInt());
    else {
        detail::Expect(in, DataStore::Type::Double);
        value = in.ToDouble();
    }
}
// Widening to double is exact, so a finite float reads back as the same value.
inline void ToStore(DataStore& out, float value) {
    out = DataStore(static_cast<double>(value));
}
inline void FromStore(const DataStore& in, float& value) {
    // Goes through the double overload, so stored integers work here too. Infinity and NaN skip
    // the range check and are converted as they are, while 1e39 is refused.
    double stored = 0;
    FromStore(in, stored);
    // Beyond the range the conversion is undefined, not infinite.
    if (std::isfinite(stored) && std::fabs(stored) > std::numeric_limits<float>::max())
        detail::RaiseConversionError("Number out of range", "FromStore");
    value = static_cast<float>(stored);
}

inline void ToStore(DataStore& out, const std::string& value) {
    out = DataStore(value);
}
inline void ToStore(DataStore& out, std::string_view value) {
    out = DataStore(std::string(value));
}
// Without this overload a string literal would pick the bool one, as pointer to bool is a built-in
// conversion and outranks those to the string classes. The store refuses a null pointer with
// std::invalid_argument, which the DataStoreException handlers let through without a pointer.
inline void ToStore(DataStore& out, const char* value) {
    out = DataStore(value);
}
inline void FromStore(const DataStore& in, std::string& value) {
    detail::Expect(in, DataStore::Type::String);
    value = in.ToString();
}

inline void ToStore(DataStore& out, const DataStore& value) {
    out = value;
}
// A DataStore target takes a value of any kind, so there is nothing to check.
inline void FromStore(const DataStore& in, DataStore& value) {
    value = in;
}

template <class T, class Allocator>
void ToStore(DataStore& out, const std::vector<T, Allocator>& value) {
    detail::WriteArray(out, value);
}
template <class T, class Allocator>
void FromStore(const DataStore& in, std::vector<T, Allocator>& value) {
    value.clear();
    // The kind is tested first because ToArray raises its own violation on a mismatch. ReadArray
    // then reports it the way the other conversions do.
    if (in.GetType() == DataStore::Type::Array) value.reserve(in.ToArray().size());
    detail::ReadArray<T>(in, [&](T&& element) { value.push_back(std::move(element)); });
}
template <class T, class Allocator>
void ToStore(DataStore& out, const std::deque<T, Allocator>& value) {
    detail::WriteArray(out, value);
}
template <class T, class Allocator>
void FromStore(const DataStore& in, std::deque<T, Allocator>& value) {
    value.clear();
    detail::ReadArray<T>(in, [&](T&& element) { value.push_back(std::move(element)); });
}
template <class T, class Allocator>
void ToStore(DataStore& out, const std::list<T, Allocator>& value) {
    detail::WriteArray(out, value);
}
template <class T, class Allocator>
void FromStore(const DataStore& in, std::list<T, Allocator>& value) {
    value.clear();
    detail::ReadArray<T>(in, [&](T&& element) { value.push_back(std::move(element)); });
}
template <class T, class Compare, class Allocator>
void ToStore(DataStore& out, const std::set<T, Compare, Allocator>& value) {
    detail::WriteArray(out, value);
}
// Duplicates in the array collapse without an error: with the default order, [3, 1, 3] reads as
// {1, 3}.
template <class T, class Compare, class Allocator>
void FromStore(const DataStore& in, std::set<T, Compare, Allocator>& value) {
    value.clear();
    detail::ReadArray<T>(in, [&](T&& element) { value.insert(std::move(element)); });
}

template <class T, std::size_t N>
void ToStore(DataStore& out, const std::array<T, N>& value) {
    detail::WriteArray(out, value);
}
// The size is fixed by the type, so this reads like a tuple, and an array of any other length is
// refused.
template <class T, std::size_t N>
void FromStore(const DataStore& in, std::array<T, N>& value) {
    detail::ReadTuple(in, value, std::make_index_sequence<N>());
}
template <class First, class Second>
void ToStore(DataStore& out, const std::pair<First, Second>& value) {
    detail::WriteTuple(out, value, std::make_index_sequence<2>());
}
template <class First, class Second>
void FromStore(const DataStore& in, std::pair<First, Second>& value) {
    detail::ReadTuple(in, value, std::make_index_sequence<2>());
}
template <class... T>
void ToStore(DataStore& out, const std::tuple<T...>& value) {
    detail::WriteTuple(out, value, std::index_sequence_for<T...>());
}
template <class... T>
void FromStore(const DataStore& in, std::tuple<T...>& value) {
    detail::ReadTuple(in, value, std::index_sequence_for<T...>());
}

template <class T, class Compare, class Allocator>
void ToStore(DataStore& out, const std::map<std::string, T, Compare, Allocator>& value) {
    detail::WriteObject(out, value);
}
template <class T, class Compare, class Allocator>
void FromStore(const DataStore& in, std::map<std::string, T, Compare, Allocator>& value) {
    detail::ReadObject(in, value);
}
// Insert places each name at its sorted position, so the written object does not depend on the
// hash order.
template <class T, class Hash, class Equal, class Allocator>
void ToStore(DataStore& out,
             const std::unordered_map<std::string, T, Hash, Equal, Allocator>& value) {
    detail::WriteObject(out, value);
}
template <class T, class Hash, class Equal, class Allocator>
void FromStore(const DataStore& in,
               std::unordered_map<std::string, T, Hash, Equal, Allocator>& value) {
    detail::ReadObject(in, value);
}

template <class T>
void ToStore(DataStore& out, const std::optional<T>& value) {
    if (value)
        ToStore(out, *value);
    else
        out.Clear();
}
template <class T>
void FromStore(const DataStore& in, std::optional<T>& value) {
    // An empty object stands for "no value", as the writer above produces it. Where T itself may
    // be an empty object the two look alike, so {} is then read as a T: an optional map comes back
    // present and empty.
    if constexpr (!detail::ReadsObject<T>::value) {
        if (in.GetType() == DataStore::Type::Object && in.IsEmpty()) {
            value.reset();
            return;
        }
    }
    // A value already present is kept and read over, not built anew.
    if (!value) value.emplace();
    FromStore(in, *value);
}

template <class T, detail::When<std::is_enum_v<T>>>
void ToStore(DataStore& out, T value) {
    if constexpr (detail::IsDescribedEnum<T>) {
        const char* name = nullptr;
        boost::mp11::mp_for_each<boost::describe::describe_enumerators<T>>([&](auto enumerator) {
            // When several enumerators share a value, the first one described gives the name.
            // mp_for_each cannot stop early, hence the null test.
            if (name == nullptr && enumerator.value == value) name = enumerator.name;
        });
        if (name == nullptr) detail::RaiseConversionError("Enum value without a name", "ToStore");
        out = DataStore(name);
    } else {
        // An enum without a description is stored as its underlying number, under the range rules
        // of that type.
        ToStore(out, static_cast<std::underlying_type_t<T>>(value));
    }
}
template <class T, detail::When<std::is_enum_v<T>>>
void FromStore(const DataStore& in, T& value) {
    if constexpr (detail::IsDescribedEnum<T>) {
        detail::Expect(in, DataStore::Type::String);
        const std::string& name = in.ToString();
        bool found = false;
        boost::mp11::mp_for_each<boost::describe::describe_enumerators<T>>([&](auto enumerator) {
            // Names must match exactly. Enumerators that share a value are each accepted under
            // their own name.
            if (!found && name == enumerator.name) {
                value = enumerator.value;
                found = true;
            }
        });
        if (!found) detail::RaiseConversionError("Unknown enum name", "FromStore");
    } else {
        std::underlying_type_t<T> number{};
        FromStore(in, number);
        // Only the range of the underlying type has been checked, so the result may be a number
        // that no enumerator has.
        value = static_cast<T>(number);
    }
}

template <class T, detail::When<detail::IsDescribedClass<T>>>
void ToStore(DataStore& out, const T& value) {
    static_assert(boost::mp11::mp_empty<detail::HiddenMembers<T>>::value,
                  "only public members convert: describe no protected or private ones");
    // The members below are inserted into this empty object. A class whose optionals are all
    // absent therefore stays {}.
    out.Clear();
    boost::mp11::mp_for_each<detail::Members<T>>([&](auto member) {
        const auto& field = value.*member.pointer;
        if (detail::Absent(field)) return;
        // One handler a member, with its name as a constant: nothing to keep up to date on the
        // way through.
        try {
            ToStore(out.Insert(detail::KeyOf(member), DataStore()), field);
        } catch (DataStoreException& error) {
            detail::PrependKey(error, member.name);
            throw;
        }
    });
}
// Walks the described members and not the store, so names in the store that match no member are
// ignored. Members read before a failure keep their new values.
template <class T, detail::When<detail::IsDescribedClass<T>>>
void FromStore(const DataStore& in, T& value) {
    static_assert(boost::mp11::mp_empty<detail::HiddenMembers<T>>::value,
                  "only public members convert: describe no protected or private ones");
    detail::Expect(in, DataStore::Type::Object);
    const DataStore::ObjectMap& members = in.ToObject();
    boost::mp11::mp_for_each<detail::Members<T>>([&](auto member) {
        auto& field = value.*member.pointer;
        try {
            const auto found = members.find(detail::KeyOf(member));
            // A missing name resets an optional, so no old value survives, and is an error for
            // other types. That error is raised inside the try block, so its pointer ends in the
            // name that was not there.
            if (found != members.end())
                FromStore(found->second, field);
            else if constexpr (detail::IsOptional<std::decay_t<decltype(field)>>::value)
                field.reset();
            else
                detail::RaiseConversionError("Missing member", "FromStore");
        } catch (DataStoreException& error) {
            detail::PrependKey(error, member.name);
            throw;
        }
    });
}

// On failure the partly filled store is dropped with this frame, so the caller sees a complete
// tree or an exception.
template <class T>
DataStore ToStore(const T& value) {
    DataStore out;
    try {
        ToStore(out, value);
    } catch (DataStoreException& error) {
        detail::EnsurePointer(error);
        throw;
    }
    return out;
}

// T must be default constructible. It starts value-initialised and is returned only if the whole
// conversion succeeded.
template <class T>
T FromStore(const DataStore& store) {
    T value{};
    try {
        FromStore(store, value);
    } catch (DataStoreException& error) {
        detail::EnsurePointer(error);
        throw;
    }
    return value;
}

}  // namespace Quorvex::Core
