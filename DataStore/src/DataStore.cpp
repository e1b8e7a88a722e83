/*
 * Implements a JSON-like tree node whose payload is a variant, with the alternative's index
 * doubling as the node's kind. Objects, arrays and strings sit behind a unique_ptr that stays null
 * while they are empty; const readers then answer with shared empty values, and writers allocate
 * through Members and Elements. Typed reads convert nothing and raise a violation with both kinds,
 * the place and the call stack. Insert and Push turn a store of another kind into the container
 * they need, while the other member and element functions refuse it or, like Contains, report
 * nothing found.
 */
#include <Quorvex/CallStack.h>
#include <Quorvex/Core/DataStore.h>

#include "TreeWalks.h"
#include "ZelException/src/ThrowLocation.h"

#include <boost/throw_exception.hpp>

#include <cassert>
#include <charconv>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace Quorvex::Core {

namespace {

using Type = DataStore::Type;
using detail::HoldsChildren;
using detail::LiesInside;

// What boost::throw_exception would throw, made in place: throwing it from a frame that holds
// no object of its own leaves the unwinder no cleanup to run on the way out.
boost::wrapexcept<DataStoreReadTypeViolation> TypeViolation(Type store, Type requested,
                                                            const char* description,
                                                            const boost::source_location& where,
                                                            std::string stack) {
    boost::wrapexcept<DataStoreReadTypeViolation> violation(DataStoreReadTypeViolation(), where);
    // The details are attached before the throw, so a handler can read both kinds with
    // boost::get_error_info.
    violation << StoreTypeInfo(store) << RequestedTypeInfo(requested)
              << DescriptionInfo(description) << CallStackInfo(std::move(stack));
    return violation;
}

// The call stack is taken here, so that it starts at the raising member.
[[noreturn]] void RaiseTypeViolation(Type store, Type requested, const char* description,
                                     const boost::source_location& where) {
    throw TypeViolation(store, requested, description, where, GetCallStack());
}

// Used by every refused access except the two Remove functions, even by the accessors that return
// a mutable reference.
constexpr const char* kRead = "Read type violation";
constexpr const char* kWrite = "Write type violation";

// Serves null keys and null text alike. Like the two helpers below it raises a standard exception,
// not a DataStoreException.
[[noreturn]] void RaiseNullKey(const boost::source_location& where) {
    boost::throw_exception(std::invalid_argument("DataStore: null string pointer"), where);
}

[[noreturn]] void RaiseIndex(unsigned long long index, std::size_t size,
                             const boost::source_location& where) {
    boost::throw_exception(
        std::out_of_range("DataStore: index " + std::to_string(index) + " out of range for " +
                          std::to_string(size) + " elements"),
        where);
}

// The view need not end in a null character, so it is copied into a string for the message.
[[noreturn]] void RaiseMalformedPointer(std::string_view pointer, const char* why) {
    boost::throw_exception(std::invalid_argument("DataStore: malformed JSON pointer \"" +
                                                 std::string(pointer) + "\": " + why),
                           ZEL_HERE("FindPointer"));
}

// A step into an array names an element only as a plain decimal: "0" or no leading zero.
const DataStore* Element(const DataStore::ArrayVector& elements, std::string_view step) noexcept {
    // Refuses "" and "01" but lets "0" through, so an element has exactly one spelling.
    if (step.empty() || (step[0] == '0' && step.size() > 1)) return nullptr;
    unsigned long long index = 0;
    const char* end = step.data() + step.size();
    auto [stop, error] = std::from_chars(step.data(), end, index);
    // from_chars takes no sign or blank for an unsigned number, so "-1" stops at once and "1x"
    // stops before the end. A number too large for the type sets `error`.
    if (stop != end || error != std::errc() || index >= elements.size()) return nullptr;
    return &elements[index];
}

// Hands out a reference to `empty` itself, so that object must outlive the result. The callers
// pass the function-local statics below.
template <class T>
const T& OrEmpty(const std::unique_ptr<T>& held, const T& empty) noexcept {
    return held ? *held : empty;
}

}  // namespace

DataStoreException::~DataStoreException() = default;
DataStoreReadTypeViolation::~DataStoreReadTypeViolation() = default;
DataStoreArrayTypeViolation::~DataStoreArrayTypeViolation() = default;

// A new store is an empty object with no allocation. The same state serves as the "no value" of
// the conversions.
DataStore::DataStore() noexcept : payload_(std::in_place_index<0>) {
    // GetType reads the kind off the variant's index.
    using std::is_same_v, std::variant_alternative_t;
    // Reordering Type or the variant alone would make each kind name the wrong payload, so the
    // build stops here instead.
    static_assert(is_same_v<variant_alternative_t<std::size_t(Type::Object), Payload>,
                            std::unique_ptr<ObjectMap>> &&
                  is_same_v<variant_alternative_t<std::size_t(Type::Array), Payload>,
                            std::unique_ptr<ArrayVector>> &&
                  is_same_v<variant_alternative_t<std::size_t(Type::Bool), Payload>, bool> &&
                  is_same_v<variant_alternative_t<std::size_t(Type::Int), Payload>, long long> &&
                  is_same_v<variant_alternative_t<std::size_t(Type::Double), Payload>, double> &&
                  is_same_v<variant_alternative_t<std::size_t(Type::String), Payload>,
                            std::unique_ptr<std::string>>);
}
// The argument's exact type selects the alternative, so these three need no index.
DataStore::DataStore(bool value) noexcept : payload_(value) {}
DataStore::DataStore(long long value) noexcept : payload_(value) {}
DataStore::DataStore(double value) noexcept : payload_(value) {}

// Index 5 starts as a null pointer, which already means empty text. Only a string with at least
// one character allocates.
DataStore::DataStore(const char* value) : payload_(std::in_place_index<5>) {
    if (value == nullptr) RaiseNullKey(ZEL_HERE("DataStore"));
    if (*value != '\0') std::get<5>(payload_) = std::make_unique<std::string>(value);
}

DataStore::DataStore(const std::string& value) : payload_(std::in_place_index<5>) {
    if (!value.empty()) std::get<5>(payload_) = std::make_unique<std::string>(value);
}
DataStore::DataStore(std::string&& value) : payload_(std::in_place_index<5>) {
    if (!value.empty()) std::get<5>(payload_) = std::make_unique<std::string>(std::move(value));
}
DataStore::DataStore(std::string_view value) : payload_(std::in_place_index<5>) {
    if (!value.empty()) std::get<5>(payload_) = std::make_unique<std::string>(value);
}
// An empty container likewise stays a null pointer, so copying one costs no allocation.
DataStore::DataStore(const ObjectMap& members) : payload_(std::in_place_index<0>) {
    if (!members.empty()) std::get<0>(payload_) = std::make_unique<ObjectMap>(members);
}
DataStore::DataStore(const ArrayVector& elements) : payload_(std::in_place_index<1>) {
    if (!elements.empty()) std::get<1>(payload_) = std::make_unique<ArrayVector>(elements);
}

// Makes the zero value of a kind: false, 0, 0.0, or an empty container or text held as a null
// pointer.
DataStore::DataStore(Type type) {
    switch (type) {
        case Type::Object:
            payload_.emplace<0>();
            break;
        case Type::Array:
            payload_.emplace<1>();
            break;
        case Type::Bool:
            payload_.emplace<bool>(false);
            break;
        case Type::Int:
            payload_.emplace<long long>(0);
            break;
        case Type::Double:
            payload_.emplace<double>(0.0);
            break;
        case Type::String:
            payload_.emplace<5>();
            break;
        default:
            // A tag without a matching payload would break every read.
            boost::throw_exception(
                std::invalid_argument("DataStore: type number " +
                                      std::to_string(static_cast<int>(type)) + " is not a kind"),
                ZEL_HERE("DataStore"));
    }
}

// Both forms of empty have to be tested: a null pointer, and an allocated container whose last
// entry was removed. Scalars and strings are not empty, not even "".
bool DataStore::IsEmpty() const noexcept {
    if (auto* members = std::get_if<0>(&payload_)) return !*members || (*members)->empty();
    if (auto* elements = std::get_if<1>(&payload_)) return !*elements || (*elements)->empty();
    return false;
}

// A scalar or string counts as one value, so for text this is not its length.
std::size_t DataStore::Size() const noexcept {
    if (auto* members = std::get_if<0>(&payload_)) return *members ? (*members)->size() : 0;
    if (auto* elements = std::get_if<1>(&payload_)) return *elements ? (*elements)->size() : 0;
    return 1;
}

// Answers false for a store that is not an object, where Find raises a violation.
bool DataStore::Contains(std::string_view key) const noexcept {
    const auto* members = std::get_if<0>(&payload_);
    if (members == nullptr || !*members) return false;
    const ObjectMap& all = **members;
    try {
        return all.find(std::string(key)) != all.end();
    } catch (const std::bad_alloc&) {
        // No memory for a copy of the key, which the map's search needs: compare in place.
        for (const auto& member : all)
            if (member.first == key) return true;
        return false;
    }
}

// Resets any kind to an empty object, so a cleared array is no longer an array.
void DataStore::Clear() noexcept {
    payload_.emplace<0>();
}

// The store must already be an object, which callers check first; std::get would throw
// std::bad_variant_access otherwise. The map is allocated on first use and the kind does not
// change.
DataStore::ObjectMap& DataStore::Members() {
    auto& members = std::get<0>(payload_);
    if (!members) members = std::make_unique<ObjectMap>();
    return *members;
}

DataStore::ArrayVector& DataStore::Elements() {
    auto& elements = std::get<1>(payload_);
    if (!elements) elements = std::make_unique<ArrayVector>();
    return *elements;
}

// A local static is built on first call, so these also work while statics of other files are being
// initialised. They are shared by all empty stores and handed out only as const.
const DataStore::ObjectMap& DataStore::NoMembers() noexcept {
    static const ObjectMap none;
    return none;
}
const DataStore::ArrayVector& DataStore::NoElements() noexcept {
    static const ArrayVector none;
    return none;
}
const std::string& DataStore::NoText() noexcept {
    static const std::string none;
    return none;
}

bool DataStore::ToBool() const {
    if (const auto* value = std::get_if<bool>(&payload_)) return *value;
    RaiseTypeViolation(GetType(), Type::Bool, kRead, ZEL_HERE("ToBool"));
}

// A stored double is refused even when it is whole, such as 3.0.
long long DataStore::ToInt() const {
    if (const auto* value = std::get_if<long long>(&payload_)) return *value;
    RaiseTypeViolation(GetType(), Type::Int, kRead, ZEL_HERE("ToInt"));
}

double DataStore::ToDouble() const {
    if (const auto* value = std::get_if<double>(&payload_)) return *value;
    RaiseTypeViolation(GetType(), Type::Double, kRead, ZEL_HERE("ToDouble"));
}

// The reference points into this store or at the shared empty text, so it must not be used after
// the store's value is replaced.
const std::string& DataStore::ToString() const {
    if (const auto* text = std::get_if<5>(&payload_)) return OrEmpty(*text, NoText());
    RaiseTypeViolation(GetType(), Type::String, kRead, ZEL_HERE("ToString"));
}

const DataStore::ObjectMap& DataStore::ToObject() const {
    if (const auto* members = std::get_if<0>(&payload_)) return OrEmpty(*members, NoMembers());
    RaiseTypeViolation(GetType(), Type::Object, kRead, ZEL_HERE("ToObject"));
}

const DataStore::ArrayVector& DataStore::ToArray() const {
    if (const auto* elements = std::get_if<1>(&payload_)) return OrEmpty(*elements, NoElements());
    RaiseTypeViolation(GetType(), Type::Array, kRead, ZEL_HERE("ToArray"));
}

// Unlike the const overload this may allocate, since the caller can add to the map and must not
// reach the shared empty one.
DataStore::ObjectMap& DataStore::ToObject() {
    if (GetType() != Type::Object)
        RaiseTypeViolation(GetType(), Type::Object, kRead, ZEL_HERE("ToObject"));
    return Members();
}

DataStore::ArrayVector& DataStore::ToArray() {
    if (GetType() != Type::Array)
        RaiseTypeViolation(GetType(), Type::Array, kRead, ZEL_HERE("ToArray"));
    return Elements();
}

// The reader that takes both number kinds. A failure names Double as the requested kind.
double DataStore::ToNumber() const {
    if (const auto* value = std::get_if<long long>(&payload_)) return static_cast<double>(*value);
    if (const auto* value = std::get_if<double>(&payload_)) return *value;
    RaiseTypeViolation(GetType(), Type::Double, kRead, ZEL_HERE("ToNumber"));
}

// The fallback covers a missing member only. A member of another kind still raises a violation,
// and so does a store that is not an object.
bool DataStore::operator()(const std::string& key, bool fallback) const {
    const DataStore* member = Find(key);
    return member ? member->ToBool() : fallback;
}

long long DataStore::operator()(const std::string& key, long long fallback) const {
    const DataStore* member = Find(key);
    return member ? member->ToInt() : fallback;
}

double DataStore::operator()(const std::string& key, double fallback) const {
    const DataStore* member = Find(key);
    return member ? member->ToDouble() : fallback;
}

// May return `fallback` itself, so the caller must keep that string alive as long as the result.
const std::string& DataStore::operator()(const std::string& key,
                                         const std::string& fallback) const {
    const DataStore* member = Find(key);
    return member ? member->ToString() : fallback;
}

// Takes temporaries and returns by value, because a reference to a temporary fallback would dangle
// after the call.
std::string DataStore::operator()(const std::string& key, std::string&& fallback) const {
    if (const DataStore* member = Find(key)) return member->ToString();
    return std::move(fallback);
}

// Adds a missing member as an empty object, so store["a"]["b"] builds both levels.
DataStore& DataStore::operator[](const std::string& key) {
    if (GetType() != Type::Object)
        RaiseTypeViolation(GetType(), Type::Object, kRead, ZEL_HERE("operator []"));
    ObjectMap& members = Members();
    // lower_bound finds the member or the place for it, and the hint then spares a second search.
    auto at = members.lower_bound(key);
    if (at == members.end() || at->first != key) at = members.emplace_hint(at, key, DataStore());
    return at->second;
}

// Checked here because building a std::string from a null pointer is undefined.
DataStore& DataStore::operator[](const char* key) {
    if (key == nullptr) RaiseNullKey(ZEL_HERE("operator []"));
    return (*this)[std::string(key)];
}

DataStore& DataStore::operator[](std::string_view key) {
    return (*this)[std::string(key)];
}

// A const store cannot gain a member, so a missing one is an error here.
const DataStore& DataStore::operator[](const std::string& key) const {
    const DataStore* member = Find(key);
    if (member == nullptr)
        boost::throw_exception(std::out_of_range("DataStore: no member \"" + key + "\""),
                               ZEL_HERE("operator []"));
    return *member;
}

const DataStore& DataStore::operator[](const char* key) const {
    if (key == nullptr) RaiseNullKey(ZEL_HERE("operator []"));
    return (*this)[std::string(key)];
}

const DataStore& DataStore::operator[](std::string_view key) const {
    return (*this)[std::string(key)];
}

// Casting const away is allowed, as this overload runs on a store that is not const.
DataStore* DataStore::Find(const std::string& key) {
    return const_cast<DataStore*>(static_cast<const DataStore&>(*this).Find(key));
}

// A missing member gives null, while asking a store that is not an object raises a violation.
const DataStore* DataStore::Find(const std::string& key) const {
    if (GetType() != Type::Object)
        RaiseTypeViolation(GetType(), Type::Object, kRead, ZEL_HERE("Find"));
    const auto& members = std::get<0>(payload_);
    if (!members) return nullptr;
    auto at = members->find(key);
    return at == members->end() ? nullptr : &at->second;
}

// Insert and Push build a converted store's new container before dropping the old payload:
// `value` may live inside that payload, and a failed allocation then changes nothing.
DataStore& DataStore::Insert(const std::string& key, DataStore&& value) {
    // Such an insert would make the tree own itself. A value without children cannot contain this
    // store, so the search is skipped for it. The check is gone in builds that define NDEBUG.
    assert(!(HoldsChildren(value) && LiesInside(value, this)) &&
           "DataStore: a store inserted into its own subtree");
    // Inserted into itself, the store's old value moves into the new map and so out of the way.
    if (GetType() != Type::Object || &value == this) {
        auto fresh = std::make_unique<ObjectMap>();
        // The member is built while the old payload still exists. With s holding 5, inserting s
        // into itself under "a" gives {"a": 5}.
        DataStore& member = fresh->emplace(key, std::move(value)).first->second;
        // Only the owning pointer moves, not the map node, so `member` stays valid.
        payload_ = std::move(fresh);
        return member;
    }
    // An existing key keeps its member: that one is returned and `value` is neither moved from nor
    // stored.
    ObjectMap& members = Members();
    auto at = members.lower_bound(key);
    if (at == members.end() || at->first != key)
        at = members.emplace_hint(at, key, std::move(value));
    return at->second;
}

// Returns whether something was removed, so a missing key is no error. The map stays allocated
// even when its last member goes.
bool DataStore::Remove(const std::string& key) {
    if (GetType() != Type::Object)
        RaiseTypeViolation(GetType(), Type::Object, kWrite, ZEL_HERE("Remove"));
    const auto& members = std::get<0>(payload_);
    return members && members->erase(key) != 0;
}

// Does not grow the array, unlike the access by key, which adds a missing member.
DataStore& DataStore::operator[](unsigned long long index) {
    return const_cast<DataStore&>(static_cast<const DataStore&>(*this)[index]);
}

const DataStore& DataStore::operator[](unsigned long long index) const {
    if (GetType() != Type::Array)
        RaiseTypeViolation(GetType(), Type::Array, kRead, ZEL_HERE("operator []"));
    const ArrayVector& elements = OrEmpty(std::get<1>(payload_), NoElements());
    // The index is unsigned, so a negative argument arrives as a huge number and is refused here
    // too.
    if (index >= elements.size()) RaiseIndex(index, elements.size(), ZEL_HERE("operator []"));
    return elements[index];
}

DataStore& DataStore::Push(DataStore&& value) {
    assert(!(HoldsChildren(value) && LiesInside(value, this)) &&
           "DataStore: a store pushed into its own subtree");
    if (GetType() != Type::Array || &value == this) {
        auto fresh = std::make_unique<ArrayVector>();
        // Gets the memory before `value` is moved from, so a failed allocation leaves it intact.
        fresh->reserve(1);
        DataStore& element = fresh->emplace_back(std::move(value));
        payload_ = std::move(fresh);
        return element;
    }
    // The vector may reallocate, so references to earlier elements, including those returned by
    // Push, do not survive this call.
    return Elements().emplace_back(std::move(value));
}

void DataStore::Remove(unsigned long long index) {
    if (GetType() != Type::Array)
        RaiseTypeViolation(GetType(), Type::Array, kWrite, ZEL_HERE("Remove"));
    // The size is read without allocating, so a refused index leaves an empty array unallocated.
    // Once the check passes, the vector is known to exist.
    const std::size_t size = OrEmpty(std::get<1>(payload_), NoElements()).size();
    if (index >= size) RaiseIndex(index, size, ZEL_HERE("Remove"));
    ArrayVector& elements = Elements();
    // Later elements move down by one, which shifts their indexes and invalidates references to
    // them.
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(index));
}

DataStore* DataStore::FindPointer(std::string_view pointer) {
    return const_cast<DataStore*>(static_cast<const DataStore&>(*this).FindPointer(pointer));
}

// Follows a JSON pointer. A path that leads nowhere gives null, a malformed pointer raises
// std::invalid_argument, and the empty pointer names this store.
const DataStore* DataStore::FindPointer(std::string_view pointer) const {
    if (pointer.empty()) return this;
    if (pointer[0] != '/') RaiseMalformedPointer(pointer, "it does not start with '/'");
    const DataStore* node = this;
    std::string step;
    // The whole pointer is decoded even once the path leads nowhere, so that a malformed one is
    // refused whatever the store holds.
    for (std::size_t at = 1;; ++at) {
        step.clear();
        for (; at < pointer.size() && pointer[at] != '/'; ++at) {
            char c = pointer[at];
            if (c == '~') {
                const char next = at + 1 < pointer.size() ? pointer[at + 1] : '\0';
                if (next != '0' && next != '1')
                    RaiseMalformedPointer(pointer, "'~' is not followed by '0' or '1'");
                // Decoding in a single pass matters: "~01" becomes "~1" and is not decoded again
                // into '/'.
                c = next == '0' ? '~' : '/';
                ++at;
            }
            step += c;
        }
        if (node != nullptr) {
            // An object takes the step as a member name, even when it looks like a number; an
            // array takes it only as an index.
            if (auto* members = std::get_if<0>(&node->payload_)) {
                const ObjectMap& all = OrEmpty(*members, NoMembers());
                auto found = all.find(step);
                node = found == all.end() ? nullptr : &found->second;
            } else if (auto* elements = std::get_if<1>(&node->payload_)) {
                node = Element(OrEmpty(*elements, NoElements()), step);
            } else {
                node = nullptr;
            }
        }
        // Tested after the step was followed, so a trailing '/' counts as a last, empty step: "/"
        // names the member whose key is "".
        if (at == pointer.size()) return node;
    }
}

}  // namespace Quorvex::Core
