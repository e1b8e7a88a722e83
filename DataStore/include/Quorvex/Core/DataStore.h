#pragma once

#include <Quorvex/Core/CoreException.h>
#include <Quorvex/Core/ZelDataStoreExport.h>

#include <boost/exception/info.hpp>

#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace Quorvex::Core {

namespace detail {
struct StoreAccess;
}

/// A JSON-shaped value: exactly one of an object (members under unique byte-string keys, kept in
/// ascending unsigned byte order), an array, a bool, a signed 64-bit integer, a double or a byte
/// string. A store owns its whole subtree and has value semantics.
///
/// Reads are kind-strict: asking for another kind than the one held throws
/// DataStoreReadTypeViolation and leaves the store unchanged. Insert and Push never throw a
/// violation: they turn a store of another kind into an empty object or array first.
///
/// Destruction, copying and equality take trees of any depth: past a few hundred levels they
/// continue from a work list instead of recursing.
class ZELDATASTORE_EXPORT DataStore {
    template <class T, class Native>
    static constexpr bool IsOtherInteger =
        std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, Native>;

public:
    /// The kinds; the numbers are part of the interface and appear in error information.
    enum class Type : int { Object = 0, Array = 1, Bool = 2, Int = 3, Double = 4, String = 5 };

    /// Members in ascending byte order of their keys.
    using ObjectMap = std::map<std::string, DataStore, std::less<std::string>>;
    /// Elements in append order, zero-based.
    using ArrayVector = std::vector<DataStore>;

    /// An empty object. Never throws.
    DataStore() noexcept;
    /// A bool.
    DataStore(bool value) noexcept;
    /// A signed 64-bit integer. Other integer widths arrive here; an unsigned 64-bit value from
    /// 2^63 up keeps its bits and so becomes negative.
    DataStore(long long value) noexcept;
    /// Any other integer type, stored through DataStore(long long) (sign- or zero-extended; bits
    /// kept for unsigned 64-bit). Exists so that `DataStore(5)` is not ambiguous.
    template <class Integer, std::enable_if_t<IsOtherInteger<Integer, long long>, int> = 0>
    DataStore(Integer value) noexcept : DataStore(static_cast<long long>(value)) {}
    /// A double, bit for bit (NaN and infinities included).
    DataStore(double value) noexcept;
    /// A string of the bytes before the first zero byte. Throws std::invalid_argument for null.
    DataStore(const char* value);
    /// A string of all bytes of `value`, zero bytes included.
    DataStore(const std::string& value);
    /// A string that takes over `value`'s bytes without copying them; `value` is left empty.
    DataStore(std::string&& value);
    /// A string of all bytes of the view, zero bytes included.
    DataStore(std::string_view value);
    /// Not a value: `store["k"] = nullptr` would otherwise pick the const char* constructor and
    /// fail only at run time.
    DataStore(std::nullptr_t) = delete;
    /// An object holding a deep copy of `members`.
    DataStore(const ObjectMap& members);
    /// An array holding a deep copy of `elements`.
    DataStore(const ArrayVector& elements);
    /// The empty value of kind `type`: {}, [], false, 0, +0.0 or "". Throws std::invalid_argument
    /// for a number outside 0..5.
    DataStore(Type type);
    /// A deep copy, of any depth. Linear in the size of the tree; throws std::bad_alloc.
    DataStore(const DataStore& other);
    /// Takes over `other`'s value in constant time. `other` keeps its kind; a string, object or
    /// array source is left empty, a bool, integer or double keeps its value.
    DataStore(DataStore&& other) noexcept;
    /// Destroys the whole subtree, iteratively.
    ~DataStore();

    /// Becomes a deep copy of `other` (strong guarantee; `other` may be part of this tree).
    DataStore& operator=(const DataStore& other);
    /// Takes over `other`'s value; `other` is left an empty object whatever its kind.
    /// Assignment to itself does nothing; `other` may be part of this tree. Precondition: `other`
    /// does not hold this store (`s["a"] = std::move(s)`, `std::swap(s, s["a"])`); breaking it is
    /// undefined behaviour, which a Debug build of the library stops with an assertion.
    DataStore& operator=(DataStore&& other) noexcept;

    /// Structural, kind-strict equality, of any depth: 1 != 1.0 and {} != []. Finite doubles are
    /// equal within a relative 2^-52, |x - y| <= (|x| + |y|) * 2^-52 computed without overflow, or
    /// when their magnitudes add up to less than 2^-1021; an infinity equals only an infinity of
    /// the same sign; NaN equals nothing. Stops at the first difference.
    bool operator==(const DataStore& other) const noexcept;
    /// The negation of operator==.
    bool operator!=(const DataStore& other) const { return !(*this == other); }

    /// The kind held. Constant time.
    Type GetType() const noexcept { return static_cast<Type>(payload_.index()); }
    /// True only for an object without members or an array without elements.
    bool IsEmpty() const noexcept;
    /// The number of members of an object or elements of an array; 1 for any other kind, so that
    /// IsEmpty() == (Size() == 0). Constant time.
    std::size_t Size() const noexcept;
    /// True when the store is an object with a member under `key` (all bytes of the view); false
    /// for every other kind. Logarithmic in the number of members.
    bool Contains(std::string_view key) const noexcept;
    /// Makes the store an empty object, whatever it held.
    void Clear() noexcept;

    /// @name Typed reads
    /// Each returns the payload when the store holds exactly that kind and otherwise throws
    /// DataStoreReadTypeViolation naming the read. No conversions. Constant time.
    /// @{
    bool ToBool() const;
    long long ToInt() const;
    double ToDouble() const;
    /// Valid while the store keeps this value.
    const std::string& ToString() const;
    /// Valid while the store keeps this value.
    const ObjectMap& ToObject() const;
    /// Valid while the store keeps this value.
    const ArrayVector& ToArray() const;
    /// The members, to change in place (`for (auto& [key, value] : store.ToObject())`). Throws
    /// the same violation as the const form, and std::bad_alloc; valid while the store keeps
    /// this value.
    ObjectMap& ToObject();
    /// The elements, to change in place; throws as ToObject().
    ArrayVector& ToArray();
    /// An integer or a double as a double (an integer beyond 2^53 rounded to the nearest double).
    /// Throws a violation ("ToNumber", RequestedTypeInfo Double) for the other kinds.
    double ToNumber() const;
    /// @}

    /// @name Defaulted lookups
    /// The member under `key` read with the typed read of the default's kind, or `fallback` when
    /// the key is absent. Throw a violation ("Find") when the store is not an object, and the
    /// read's violation when the member holds another kind. A string literal default selects the
    /// bool overload. Logarithmic in the number of members.
    /// @{
    bool operator()(const std::string& key, bool fallback) const;
    long long operator()(const std::string& key, long long fallback) const;
    double operator()(const std::string& key, double fallback) const;
    /// Other integer defaults read as long long, so that `store("n", 7)` is not ambiguous.
    template <class Integer, std::enable_if_t<IsOtherInteger<Integer, long long>, int> = 0>
    long long operator()(const std::string& key, Integer fallback) const {
        return (*this)(key, static_cast<long long>(fallback));
    }
    /// Returns `fallback` itself (not a copy) when the key is absent.
    const std::string& operator()(const std::string& key, const std::string& fallback) const;
    /// A temporary default: the member's string or `fallback`, returned by value, so that the
    /// result outlives the temporary.
    std::string operator()(const std::string& key, std::string&& fallback) const;
    /// @}

    /// @name Object members
    /// Logarithmic in the number of members. References stay valid until that member is removed.
    /// @{
    /// The member under `key`, created as an empty object when absent. Throws a violation
    /// ("operator []") when the store is not an object; it is never converted.
    DataStore& operator[](const std::string& key);
    /// As above; throws std::invalid_argument for a null pointer.
    DataStore& operator[](const char* key);
    /// As above, with all bytes of the view as the key.
    DataStore& operator[](std::string_view key);
    /// The member under `key`. Throws a violation ("Find") when the store is not an object and
    /// std::out_of_range when the key is absent.
    const DataStore& operator[](const std::string& key) const;
    /// As above; throws std::invalid_argument for a null pointer.
    const DataStore& operator[](const char* key) const;
    /// As above, with all bytes of the view as the key.
    const DataStore& operator[](std::string_view key) const;
    /// The member under `key`, or null when absent. Throws a violation ("Find") when the store is
    /// not an object.
    DataStore* Find(const std::string& key);
    const DataStore* Find(const std::string& key) const;
    /// Adds `value` under `key` unless the key exists, and returns the member under the key. An
    /// existing member and `value` are then both left untouched. A store of another kind first
    /// becomes an empty object (its value is discarded). `value` may be this store itself (its
    /// value is taken out first, then inserted) or lie in its subtree. Precondition: `value` does
    /// not hold this store (`s["a"].Insert("c", std::move(s))`); breaking it is undefined
    /// behaviour, which a Debug build of the library stops with an assertion. Never throws a
    /// violation.
    DataStore& Insert(const std::string& key, DataStore&& value);
    /// Removes the member under `key`; true when there was one. Throws a violation ("Remove",
    /// "Write type violation") when the store is not an object.
    bool Remove(const std::string& key);
    /// @}

    /// @name Array elements
    /// @{
    /// The element at `index`. Throws a violation ("operator []") when the store is not an array
    /// and std::out_of_range when `index` is not below the element count. Constant time.
    DataStore& operator[](unsigned long long index);
    const DataStore& operator[](unsigned long long index) const;
    /// Other integer indexes, so that `store[0]` is not ambiguous; a negative index is out of
    /// range.
    template <class Integer, std::enable_if_t<IsOtherInteger<Integer, unsigned long long>, int> = 0>
    DataStore& operator[](Integer index) {
        return (*this)[static_cast<unsigned long long>(index)];
    }
    template <class Integer, std::enable_if_t<IsOtherInteger<Integer, unsigned long long>, int> = 0>
    const DataStore& operator[](Integer index) const {
        return (*this)[static_cast<unsigned long long>(index)];
    }
    /// Appends `value` (moved from: it keeps its kind, a string, object or array is left empty) and
    /// returns the new element. A store of another kind first becomes an empty array (its value is
    /// discarded). `value` may be this store itself (its value is taken out first, then pushed) or
    /// lie in its subtree. Precondition: `value` does not hold this store, as for Insert. Never
    /// throws a violation. Amortised constant time; growing invalidates references to elements.
    DataStore& Push(DataStore&& value);
    /// Removes the element at `index`, moving the later ones forward. Throws a violation ("Remove",
    /// "Write type violation") when the store is not an array and std::out_of_range when `index`
    /// is not below the element count; the store is unchanged then. Linear in the elements after
    /// it.
    void Remove(unsigned long long index);
    /// @}

    /// @name Pointer lookups (RFC 6901)
    /// The value at `pointer`, such as "/a/0/b" (`~1` stands for '/' and `~0` for '~' in a
    /// step); "" is the store itself. Null when the path leads nowhere: an absent member, an array
    /// step that is not a plain decimal index below the element count (no sign, no leading zero,
    /// so not `-`), or a step into a scalar. Throws std::invalid_argument for a malformed pointer
    /// (not empty and not starting with '/', or '~' followed by anything but '0' or '1'), whatever
    /// the store holds. Linear in the pointer's length plus one member or element lookup a step.
    /// @{
    DataStore* FindPointer(std::string_view pointer);
    const DataStore* FindPointer(std::string_view pointer) const;
    /// @}

private:
    // The alternatives in the order of Type's values, so that the kind is the variant's index.
    // Containers and strings live behind a pointer, which keeps a store at 16 bytes; a null
    // pointer is the empty one, so that making, moving and clearing a store never allocate.
    using Payload = std::variant<std::unique_ptr<ObjectMap>, std::unique_ptr<ArrayVector>, bool,
                                 long long, double, std::unique_ptr<std::string>>;

    static Payload Copy(const DataStore& other);
    bool Equal(const DataStore& other, int depth) const noexcept;
    bool EqualIteratively(const DataStore& other) const noexcept;
    // The container held, made on first use; the store holds that kind.
    ObjectMap& Members();
    ArrayVector& Elements();
    // What a null pointer of the payload stands for.
    static const ObjectMap& NoMembers() noexcept;
    static const ArrayVector& NoElements() noexcept;
    static const std::string& NoText() noexcept;

    friend struct detail::StoreAccess;  // the library's own whole-tree walks
    void TearDown() noexcept;

    Payload payload_;
};

/// Writes `store` as its compact JSON text, as JsonSerializer::Serialize would, so that logs and
/// test failures show trees as documents. Also what Serialize refuses: a scalar prints as its
/// JSON value (5, "a", true, 1.5), NaN and infinities as NaN, Infinity, -Infinity. A tree nested
/// deeper than JsonSerializer::MaxDepth or with a length past 2^32-1 writes nothing and sets
/// failbit. Logs nothing. Errors as formatted output has them: std::ios::failure only when
/// exceptions() ask for it; anything else (std::bad_alloc) sets badbit and is rethrown only when
/// exceptions() include badbit.
ZELDATASTORE_EXPORT std::ostream& Print(std::ostream& stream, const DataStore& store);

/// Print(stream, store). A template, so that a DataStore::Type (which converts to a store) is not
/// printed as one: a kind stays unprintable and shows as bytes in boost's diagnostic text.
template <class Store, std::enable_if_t<std::is_same_v<Store, DataStore>, int> = 0>
std::ostream& operator<<(std::ostream& stream, const Store& store) {
    return Print(stream, store);
}

/// Tag of the kind a store held when an operation refused it.
struct StoreType;
/// Tag of the kind the refused operation needed.
struct RequestedType;

/// Error information: the store's kind at the failing call.
using StoreTypeInfo = boost::error_info<StoreType, DataStore::Type>;
/// Error information: the kind the operation needed.
using RequestedTypeInfo = boost::error_info<RequestedType, DataStore::Type>;

/// Tag of the RFC 6901 pointer of the value a conversion refused.
struct Pointer;

/// Error information: where below the root of a conversion (FromStore, ToStore) the refused
/// value stands, as an RFC 6901 pointer ("/servers/1/port"; "" for the root itself). Made only
/// as the error passes through each level, so a conversion that succeeds costs nothing for it.
using PointerInfo = boost::error_info<Pointer, std::string>;

/// Common base of the value model's exceptions. No data of its own; details travel as boost
/// error information. All bases are virtual.
class ZELDATASTORE_EXPORT DataStoreException : public virtual CoreException {
public:
    DataStoreException() = default;
    DataStoreException(const DataStoreException&) = default;
    DataStoreException(DataStoreException&&) = default;
    DataStoreException& operator=(const DataStoreException&) = default;
    DataStoreException& operator=(DataStoreException&&) = default;
    ~DataStoreException() override;
};

/// Thrown when a store is used as a kind it does not hold, by reads and removals alike. Carries
/// StoreTypeInfo, RequestedTypeInfo, DescriptionInfo ("Read type violation" or "Write type
/// violation"), CallStackInfo and the throw location (file DataStore.cpp, the operation's name).
class ZELDATASTORE_EXPORT DataStoreReadTypeViolation : public virtual DataStoreException {
public:
    DataStoreReadTypeViolation() = default;
    DataStoreReadTypeViolation(const DataStoreReadTypeViolation&) = default;
    DataStoreReadTypeViolation(DataStoreReadTypeViolation&&) = default;
    DataStoreReadTypeViolation& operator=(const DataStoreReadTypeViolation&) = default;
    DataStoreReadTypeViolation& operator=(DataStoreReadTypeViolation&&) = default;
    ~DataStoreReadTypeViolation() override;
};

/// Thrown by the conversions of <Quorvex/Core/DataStoreConvert.h> when a value of the right kind
/// does not fit: DescriptionInfo says why ("Integer out of range", "Missing member", "Wrong array
/// length", "Unknown enum name", ...); PointerInfo, CallStackInfo and the throw location as for a
/// violation.
class ZELDATASTORE_EXPORT DataStoreConversionError : public virtual DataStoreException {
public:
    DataStoreConversionError() = default;
    DataStoreConversionError(const DataStoreConversionError&) = default;
    DataStoreConversionError(DataStoreConversionError&&) = default;
    DataStoreConversionError& operator=(const DataStoreConversionError&) = default;
    DataStoreConversionError& operator=(DataStoreConversionError&&) = default;
    ~DataStoreConversionError() override;
};

/// Offered to callers for their own array checks; this library never throws it.
class ZELDATASTORE_EXPORT DataStoreArrayTypeViolation : public virtual DataStoreException {
public:
    DataStoreArrayTypeViolation() = default;
    DataStoreArrayTypeViolation(const DataStoreArrayTypeViolation&) = default;
    DataStoreArrayTypeViolation(DataStoreArrayTypeViolation&&) = default;
    DataStoreArrayTypeViolation& operator=(const DataStoreArrayTypeViolation&) = default;
    DataStoreArrayTypeViolation& operator=(DataStoreArrayTypeViolation&&) = default;
    ~DataStoreArrayTypeViolation() override;
};

}  // namespace Quorvex::Core
