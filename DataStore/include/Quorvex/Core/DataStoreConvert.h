#pragma once

// Conversions between DataStore trees and a caller's own types, in one call.
//
//     struct Server { std::string host; int port; std::optional<std::string> name; };
//     BOOST_DESCRIBE_STRUCT(Server, (), (host, port, name))
//     const auto servers = FromStore<std::vector<Server>>(tree["servers"]);
//
// Every type converts through two free functions, found by argument-dependent lookup:
//     void ToStore(DataStore& out, const T& value);    // makes `out` the store form of `value`
//     void FromStore(const DataStore& in, T& value);   // fills `value` from `in`
// The built-in ones below are such hooks too, so an overload of the caller's own, in the
// namespace of their type, takes the place of a built-in one for that type.
//
// A refusal of FromStore is a DataStoreReadTypeViolation when `in` holds the wrong kind, or a
// DataStoreConversionError when it holds the right kind but the value does not fit; ToStore
// refuses an unsigned integer above 2^63-1 and an enumerator without a name. Both carry
// PointerInfo, the RFC 6901 pointer of the refused value from the root of the conversion, made
// only as the error passes each level. After a refusal, a `value` being filled holds what was
// converted so far; the one-argument FromStore returns nothing then.

#include <Quorvex/Core/DataStore.h>

#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>

#include <array>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quorvex::Core {

namespace detail {
template <class T>
constexpr bool IsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <class T>
constexpr bool IsDescribedEnum =
    std::is_enum_v<T>&& boost::describe::has_describe_enumerators<T>::value;
template <class T>
constexpr bool IsDescribedClass =
    std::is_class_v<T>&& boost::describe::has_describe_members<T>::value;
template <bool Condition>
using When = std::enable_if_t<Condition, int>;
}  // namespace detail

/// The store form of `value`: ToStore(out, value) on an empty object. Throws what the hooks
/// throw, with PointerInfo.
template <class T>
DataStore ToStore(const T& value);

/// `store` converted to T (which must be default-constructible). Throws what the hooks throw,
/// with PointerInfo; nothing is returned then.
template <class T>
T FromStore(const DataStore& store);

/// @name Built-in hooks
/// Each ToStore replaces `out`; each FromStore replaces `value` and refuses another kind with a
/// violation whose RequestedTypeInfo is the kind it reads.
/// @{

/// A bool.
inline void ToStore(DataStore& out, bool value);
inline void FromStore(const DataStore& in, bool& value);

/// Any integer type. Reading refuses a value outside T's range ("Integer out of range"), and a
/// double (a violation); writing refuses an unsigned value above 2^63-1, which the store's
/// long long cannot hold.
template <class T, detail::When<detail::IsInteger<T>> = 0>
void ToStore(DataStore& out, T value);
template <class T, detail::When<detail::IsInteger<T>> = 0>
void FromStore(const DataStore& in, T& value);

/// A double; an integer store reads as the nearest double.
inline void ToStore(DataStore& out, double value);
inline void FromStore(const DataStore& in, double& value);
/// A float, stored as a double; reading refuses a finite value beyond the float range ("Number
/// out of range") and rounds the others to the nearest float.
inline void ToStore(DataStore& out, float value);
inline void FromStore(const DataStore& in, float& value);

/// Strings, all bytes; string views and C strings on the way in only (a null pointer throws
/// std::invalid_argument).
inline void ToStore(DataStore& out, const std::string& value);
inline void ToStore(DataStore& out, std::string_view value);
inline void ToStore(DataStore& out, const char* value);
inline void FromStore(const DataStore& in, std::string& value);

/// A store: a copy, of any kind.
inline void ToStore(DataStore& out, const DataStore& value);
inline void FromStore(const DataStore& in, DataStore& value);

/// Sequences as arrays, in order. A std::set keeps one of equal elements.
template <class T, class Allocator>
void ToStore(DataStore& out, const std::vector<T, Allocator>& value);
template <class T, class Allocator>
void FromStore(const DataStore& in, std::vector<T, Allocator>& value);
template <class T, class Allocator>
void ToStore(DataStore& out, const std::deque<T, Allocator>& value);
template <class T, class Allocator>
void FromStore(const DataStore& in, std::deque<T, Allocator>& value);
template <class T, class Allocator>
void ToStore(DataStore& out, const std::list<T, Allocator>& value);
template <class T, class Allocator>
void FromStore(const DataStore& in, std::list<T, Allocator>& value);
template <class T, class Compare, class Allocator>
void ToStore(DataStore& out, const std::set<T, Compare, Allocator>& value);
template <class T, class Compare, class Allocator>
void FromStore(const DataStore& in, std::set<T, Compare, Allocator>& value);

/// Arrays of a fixed length: reading refuses another length ("Wrong array length").
template <class T, std::size_t N>
void ToStore(DataStore& out, const std::array<T, N>& value);
template <class T, std::size_t N>
void FromStore(const DataStore& in, std::array<T, N>& value);
template <class First, class Second>
void ToStore(DataStore& out, const std::pair<First, Second>& value);
template <class First, class Second>
void FromStore(const DataStore& in, std::pair<First, Second>& value);
template <class... T>
void ToStore(DataStore& out, const std::tuple<T...>& value);
template <class... T>
void FromStore(const DataStore& in, std::tuple<T...>& value);

/// Maps with string keys as objects; a std::nullopt value writes no member.
template <class T, class Compare, class Allocator>
void ToStore(DataStore& out, const std::map<std::string, T, Compare, Allocator>& value);
template <class T, class Compare, class Allocator>
void FromStore(const DataStore& in, std::map<std::string, T, Compare, Allocator>& value);
template <class T, class Hash, class Equal, class Allocator>
void ToStore(DataStore& out,
             const std::unordered_map<std::string, T, Hash, Equal, Allocator>& value);
template <class T, class Hash, class Equal, class Allocator>
void FromStore(const DataStore& in,
               std::unordered_map<std::string, T, Hash, Equal, Allocator>& value);

/// std::nullopt writes no member of an object and an empty object elsewhere. Reading: an absent
/// member is std::nullopt, and so is an empty object (JSON null reads as one) unless T reads
/// from objects itself (a described class, a map, a DataStore).
template <class T>
void ToStore(DataStore& out, const std::optional<T>& value);
template <class T>
void FromStore(const DataStore& in, std::optional<T>& value);

/// Enumerations described with BOOST_DESCRIBE_ENUM as their names: reading refuses another name
/// ("Unknown enum name"), writing a value without a name ("Enum value without a name"). Other
/// enumerations as their underlying integers, range-checked as integers are.
template <class T, detail::When<std::is_enum_v<T>> = 0>
void ToStore(DataStore& out, T value);
template <class T, detail::When<std::is_enum_v<T>> = 0>
void FromStore(const DataStore& in, T& value);

/// Classes described with BOOST_DESCRIBE_STRUCT or BOOST_DESCRIBE_CLASS as objects, member by
/// member under their names, inherited members included (public members only: describing others
/// does not compile). Reading ignores members of the store that the class lacks and refuses a
/// missing member ("Missing member") unless its type is a std::optional.
template <class T, detail::When<detail::IsDescribedClass<T>> = 0>
void ToStore(DataStore& out, const T& value);
template <class T, detail::When<detail::IsDescribedClass<T>> = 0>
void FromStore(const DataStore& in, T& value);
/// @}

}  // namespace Quorvex::Core

#include <Quorvex/Core/detail/DataStoreConvert.h>
