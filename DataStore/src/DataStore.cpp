#include <Quorvex/CallStack.h>
#include <Quorvex/Core/DataStore.h>

#include "StoreAccess.h"
#include "ZelException/src/ThrowLocation.h"

#include <boost/throw_exception.hpp>

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Quorvex::Core {

namespace {

using Type = DataStore::Type;

// What boost::throw_exception would throw, made in place: throwing it from a frame that holds
// no object of its own leaves the unwinder no cleanup to run on the way out.
boost::wrapexcept<DataStoreReadTypeViolation> TypeViolation(Type store, Type requested,
                                                            const char* description,
                                                            const boost::source_location& where,
                                                            std::string stack) {
    boost::wrapexcept<DataStoreReadTypeViolation> violation(DataStoreReadTypeViolation(), where);
    violation << StoreTypeInfo(store) << RequestedTypeInfo(requested)
              << DescriptionInfo(description) << CallStackInfo(std::move(stack));
    return violation;
}

// The call stack is taken here, so that it starts at the raising member.
[[noreturn]] void RaiseTypeViolation(Type store, Type requested, const char* description,
                                     const boost::source_location& where) {
    throw TypeViolation(store, requested, description, where, GetCallStack());
}

constexpr const char* kRead = "Read type violation";
constexpr const char* kWrite = "Write type violation";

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

[[noreturn]] void RaiseMalformedPointer(std::string_view pointer, const char* why) {
    boost::throw_exception(std::invalid_argument("DataStore: malformed JSON pointer \"" +
                                                 std::string(pointer) + "\": " + why),
                           ZEL_HERE("FindPointer"));
}

// A step into an array names an element only as a plain decimal: "0" or no leading zero.
const DataStore* Element(const DataStore::ArrayVector& elements, std::string_view step) noexcept {
    if (step.empty() || (step[0] == '0' && step.size() > 1)) return nullptr;
    unsigned long long index = 0;
    const char* end = step.data() + step.size();
    auto [stop, error] = std::from_chars(step.data(), end, index);
    if (stop != end || error != std::errc() || index >= elements.size()) return nullptr;
    return &elements[index];
}

using detail::StoreAccess;

bool HoldsChildren(const DataStore& store) noexcept {
    switch (store.GetType()) {
        case Type::Object: {
            const DataStore::ObjectMap* members = StoreAccess::Members(store);
            return members != nullptr && !members->empty();
        }
        case Type::Array: {
            const DataStore::ArrayVector* elements = StoreAccess::Elements(store);
            return elements != nullptr && !elements->empty();
        }
        default:
            return false;
    }
}

bool DoublesEqual(double x, double y) noexcept {
    if (x == y) return true;
    // Infinities have no relative tolerance: the rule below would make them equal to everything.
    if (std::isinf(x) || std::isinf(y)) return false;
    const double magnitude = std::fabs(x) + std::fabs(y);
    if (magnitude < 0x1p-1021) return true;
    if (!std::isinf(magnitude)) return std::fabs(x - y) <= magnitude * 0x1p-52;
    // An infinite tolerance would make the largest doubles equal to each other. Operands this
    // large halve exactly, which leaves the rule's outcome as it is.
    return std::fabs(x / 2 - y / 2) <= (std::fabs(x / 2) + std::fabs(y / 2)) * 0x1p-52;
}

template <class Word>
Word Load(const char* bytes) noexcept {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Sizes first; up to 16 bytes, as most keys are, two overlapping loads a side instead of a call.
bool SameBytes(const std::string& a, const std::string& b) noexcept {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (size > 16) return std::memcmp(x, y, size) == 0;
    if (size >= 8)
        return Load<std::uint64_t>(x) == Load<std::uint64_t>(y) &&
               Load<std::uint64_t>(x + size - 8) == Load<std::uint64_t>(y + size - 8);
    if (size >= 4)
        return Load<std::uint32_t>(x) == Load<std::uint32_t>(y) &&
               Load<std::uint32_t>(x + size - 4) == Load<std::uint32_t>(y + size - 4);
    for (std::size_t i = 0; i < size; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

// Null is the empty string.
bool SameText(const std::string* a, const std::string* b) noexcept {
    if (a == nullptr || b == nullptr) return (a ? a->size() : 0) == (b ? b->size() : 0);
    return SameBytes(*a, *b);
}

// Two stores of one kind, a scalar or string kind. `x == y` on doubles is the bit-equal fast path
// (NaN aside, which equals nothing); the tolerance rule runs only when it fails.
bool SameScalars(const DataStore& x, const DataStore& y) noexcept {
    switch (x.GetType()) {
        case Type::Bool:
            return StoreAccess::Bool(x) == StoreAccess::Bool(y);
        case Type::Int:
            return StoreAccess::Int(x) == StoreAccess::Int(y);
        case Type::Double:
            return DoublesEqual(StoreAccess::Double(x), StoreAccess::Double(y));
        default:
            return SameText(StoreAccess::Text(x), StoreAccess::Text(y));
    }
}

// Teardown, copying and equality recurse once per level through the containers' own operations
// while shallow; past this many levels on the stack they continue from a flat work list, so that
// no depth overflows the stack.
constexpr int kRecursionLimit = 256;

#ifndef NDEBUG
// As LiesInside, from a work list. Out of memory for it, it answers false: the check is skipped.
bool LiesInsideIteratively(const DataStore& root, const DataStore* node) noexcept try {
    std::vector<const DataStore*> pending{&root};
    while (!pending.empty()) {
        const DataStore& at = *pending.back();
        pending.pop_back();
        auto visit = [&](const DataStore& child) {
            if (&child == node) return true;
            if (HoldsChildren(child)) pending.push_back(&child);
            return false;
        };
        if (at.GetType() == Type::Array) {
            for (const DataStore& element : at.ToArray())
                if (visit(element)) return true;
        } else {
            for (const auto& member : at.ToObject())
                if (visit(member.second)) return true;
        }
    }
    return false;
} catch (const std::bad_alloc&) {
    return false;
}

// True when `node` lies in the subtree under `root`, a container, `root` itself excluded: moving
// `root` into `node` would make a tree that holds itself. Walks the whole subtree, so only Debug
// builds ask. Recurses, so that it allocates nothing (a failed allocation is the caller's to
// see), and continues from a work list past the recursion limit.
bool LiesInside(const DataStore& root, const DataStore* node, int depth = 0) noexcept {
    if (depth == kRecursionLimit) return LiesInsideIteratively(root, node);
    auto holds = [&](const DataStore& child) {
        return &child == node || (HoldsChildren(child) && LiesInside(child, node, depth + 1));
    };
    if (root.GetType() == Type::Array) {
        for (const DataStore& element : root.ToArray())
            if (holds(element)) return true;
    } else {
        for (const auto& member : root.ToObject())
            if (holds(member.second)) return true;
    }
    return false;
}
#endif

// Levels of copying that are on this thread's stack. Read for every container copied: the
// initial-exec model makes that a plain load instead of a call into the loader, which would slow
// copies of small containers by a fifth; four bytes fit the static TLS that loaders keep spare.
__attribute__((tls_model("initial-exec"))) thread_local int copyDepth = 0;

template <class T>
const T& OrEmpty(const std::unique_ptr<T>& held, const T& empty) noexcept {
    return held ? *held : empty;
}

}  // namespace

DataStoreException::~DataStoreException() = default;
DataStoreReadTypeViolation::~DataStoreReadTypeViolation() = default;
DataStoreArrayTypeViolation::~DataStoreArrayTypeViolation() = default;

DataStore::DataStore() noexcept : payload_(std::in_place_index<0>) {
    // GetType reads the kind off the variant's index.
    using std::is_same_v, std::variant_alternative_t;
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
DataStore::DataStore(bool value) noexcept : payload_(value) {}
DataStore::DataStore(long long value) noexcept : payload_(value) {}
DataStore::DataStore(double value) noexcept : payload_(value) {}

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
DataStore::DataStore(const ObjectMap& members) : payload_(std::in_place_index<0>) {
    if (!members.empty()) std::get<0>(payload_) = std::make_unique<ObjectMap>(members);
}
DataStore::DataStore(const ArrayVector& elements) : payload_(std::in_place_index<1>) {
    if (!elements.empty()) std::get<1>(payload_) = std::make_unique<ArrayVector>(elements);
}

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

DataStore::DataStore(const DataStore& other) : payload_(Copy(other)) {}

DataStore::Payload DataStore::Copy(const DataStore& other) {
    switch (other.GetType()) {
        case Type::Bool:
            return Payload(std::in_place_index<2>, *std::get_if<bool>(&other.payload_));
        case Type::Int:
            return Payload(std::in_place_index<3>, *std::get_if<long long>(&other.payload_));
        case Type::Double:
            return Payload(std::in_place_index<4>, *std::get_if<double>(&other.payload_));
        case Type::String: {
            const std::string& text = other.ToString();
            if (text.empty()) return Payload(std::in_place_index<5>);
            return Payload(std::in_place_index<5>, std::make_unique<std::string>(text));
        }
        default:
            break;
    }
    if (!HoldsChildren(other)) {
        if (other.GetType() == Type::Array) return Payload(std::in_place_index<1>);
        return Payload(std::in_place_index<0>);
    }
    if (copyDepth >= kRecursionLimit) {
        // Each container is built with its leaves copied and empty placeholders for the children
        // that hold children, which the work list fills in later; so the list holds only those.
        // Should this fail, `copy` is destroyed like any other tree.
        DataStore copy;
        std::vector<std::pair<DataStore*, const DataStore*>> pending{{&copy, &other}};
        auto place = [&pending](DataStore& target, const DataStore& source) {
            if (HoldsChildren(source))
                pending.emplace_back(&target, &source);
            else
                target.payload_ = Copy(source);  // goes no deeper
        };
        while (!pending.empty()) {
            auto [target, source] = pending.back();
            pending.pop_back();
            if (source->GetType() == Type::Array) {
                const ArrayVector& elements = source->ToArray();
                auto& copies =
                    *target->payload_.emplace<1>(std::make_unique<ArrayVector>(elements.size()));
                for (std::size_t i = 0; i < copies.size(); ++i) place(copies[i], elements[i]);
            } else {
                auto& copies = *target->payload_.emplace<0>(std::make_unique<ObjectMap>());
                for (const auto& [key, child] : source->ToObject())
                    place(copies.emplace_hint(copies.end(), key, DataStore())->second, child);
            }
        }
        return std::move(copy.payload_);
    }
    struct Level {
        Level() noexcept { ++copyDepth; }
        ~Level() { --copyDepth; }
    } level;
    // The containers' copies come back here for each child.
    if (other.GetType() == Type::Array)
        return Payload(std::in_place_index<1>, std::make_unique<ArrayVector>(other.ToArray()));
    // The map's own copy clones the tree's shape: no key is compared, nothing rebalanced. (Nodes
    // inserted in order at the end instead cost 28-43% more instructions on citm and twitter.)
    return Payload(std::in_place_index<0>, std::make_unique<ObjectMap>(other.ToObject()));
}

// A moved pointer is null, so a string, object or array source is left empty of its kind.
DataStore::DataStore(DataStore&& other) noexcept : payload_(std::move(other.payload_)) {}

DataStore::~DataStore() {
    if (!HoldsChildren(*this)) return;
    static thread_local int depth = 0;
    if (depth < kRecursionLimit) {
        ++depth;
        // Destroys the subtree here, while `depth` counts this level.
        payload_.emplace<bool>(false);
        --depth;
    } else {
        TearDown();
    }
}

// Destroying through the containers' own destructors would recurse once per level and overflow
// the stack on deep trees. Instead, grandchildren are detached into a flat work list, so every
// container is destroyed with children that hold no containers of their own.
void DataStore::TearDown() noexcept {
    ArrayVector pending;
    auto detach = [&pending](DataStore& node) noexcept {
        auto take = [&pending](DataStore& child) noexcept {
            if (!HoldsChildren(child)) return;
            try {
                pending.push_back(std::move(child));
            } catch (...) {
                // Out of memory for the work list: this child is destroyed recursively instead.
            }
        };
        if (auto* elements = std::get_if<1>(&node.payload_); elements && *elements) {
            for (DataStore& child : **elements) take(child);
        } else if (auto* members = std::get_if<0>(&node.payload_); members && *members) {
            for (auto& member : **members) take(member.second);
        }
    };
    detach(*this);
    while (!pending.empty()) {
        DataStore node(std::move(pending.back()));
        pending.pop_back();
        detach(node);
    }
}

DataStore& DataStore::operator=(const DataStore& other) {
    if (this != &other) {
        DataStore copy(other);  // first, so that a failure changes nothing
        *this = std::move(copy);
    }
    return *this;
}

DataStore& DataStore::operator=(DataStore&& other) noexcept {
    if (this == &other) return *this;
    assert(!(HoldsChildren(other) && LiesInside(other, this)) &&
           "DataStore: a store moved into its own subtree");
    if (!HoldsChildren(*this)) {
        // Nothing here can hold the source: take its payload directly.
        payload_ = std::move(other.payload_);
        other.payload_.emplace<0>();
        return *this;
    }
    // Detach the source before our old payload is destroyed: the source may live inside it.
    Payload taken(std::move(other.payload_));
    other.payload_.emplace<0>();
    payload_ = std::move(taken);
    return *this;
}

bool DataStore::operator==(const DataStore& other) const noexcept {
    return Equal(other, 0);
}

// `depth` counts the levels of recursion above this one.
bool DataStore::Equal(const DataStore& other, int depth) const noexcept {
    // Scalars and strings, which most members and elements are, compare here without a call.
    auto same = [depth](const DataStore& x, const DataStore& y) noexcept {
        if (x.payload_.index() != y.payload_.index()) return false;
        if (x.GetType() == Type::Object || x.GetType() == Type::Array) return x.Equal(y, depth + 1);
        return SameScalars(x, y);
    };
    if (payload_.index() != other.payload_.index()) return false;
    switch (GetType()) {
        case Type::Object: {
            const ObjectMap* a = std::get_if<0>(&payload_)->get();
            const ObjectMap* b = std::get_if<0>(&other.payload_)->get();
            // Null is the empty object, and a container emptied by removals stays allocated.
            const std::size_t size = a ? a->size() : 0;
            if (size != (b ? b->size() : 0)) return false;
            if (size == 0) return true;
            if (__builtin_expect(depth >= kRecursionLimit, 0)) return EqualIteratively(other);
            for (auto i = a->begin(), j = b->begin(); i != a->end(); ++i, ++j)
                if (!SameBytes(i->first, j->first) || !same(i->second, j->second)) return false;
            return true;
        }
        case Type::Array: {
            const ArrayVector* a = std::get_if<1>(&payload_)->get();
            const ArrayVector* b = std::get_if<1>(&other.payload_)->get();
            // Null is the empty array, and a container emptied by removals stays allocated.
            const std::size_t size = a ? a->size() : 0;
            if (size != (b ? b->size() : 0)) return false;
            if (size == 0) return true;
            if (__builtin_expect(depth >= kRecursionLimit, 0)) return EqualIteratively(other);
            const DataStore* x = a->data();
            const DataStore* y = b->data();
            for (const DataStore* end = x + a->size(); x != end; ++x, ++y)
                if (!same(*x, *y)) return false;
            return true;
        }
        default:
            return same(*this, other);
    }
}

// Pairs of stores that hold children wait in a work list instead of on the stack; the others are
// compared on the spot, which goes no deeper.
bool DataStore::EqualIteratively(const DataStore& other) const noexcept {
    std::vector<std::pair<const DataStore*, const DataStore*>> pending;
    auto compare = [&pending](const DataStore& a, const DataStore& b) noexcept {
        if (a.payload_.index() != b.payload_.index()) return false;
        if (a.GetType() != Type::Object && a.GetType() != Type::Array) return SameScalars(a, b);
        if (!HoldsChildren(a)) return a.Equal(b, 0);
        try {
            pending.emplace_back(&a, &b);
            return true;  // so far
        } catch (...) {
            return a.Equal(b, 0);  // out of memory for the work list: this pair recurses instead
        }
    };
    if (!compare(*this, other)) return false;
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        // `a` holds children; `b`, of its kind, may be null when empty.
        if (a->GetType() == Type::Object) {
            const ObjectMap& members = *StoreAccess::Members(*a);
            const ObjectMap* others = StoreAccess::Members(*b);
            if (others == nullptr || members.size() != others->size()) return false;
            for (auto i = members.begin(), j = others->begin(); i != members.end(); ++i, ++j)
                if (!SameBytes(i->first, j->first) || !compare(i->second, j->second)) return false;
        } else {
            const ArrayVector& elements = *StoreAccess::Elements(*a);
            const ArrayVector* others = StoreAccess::Elements(*b);
            if (others == nullptr || elements.size() != others->size()) return false;
            for (auto i = elements.begin(), j = others->begin(); i != elements.end(); ++i, ++j)
                if (!compare(*i, *j)) return false;
        }
    }
    return true;
}

bool DataStore::IsEmpty() const noexcept {
    if (auto* members = std::get_if<0>(&payload_)) return !*members || (*members)->empty();
    if (auto* elements = std::get_if<1>(&payload_)) return !*elements || (*elements)->empty();
    return false;
}

std::size_t DataStore::Size() const noexcept {
    if (auto* members = std::get_if<0>(&payload_)) return *members ? (*members)->size() : 0;
    if (auto* elements = std::get_if<1>(&payload_)) return *elements ? (*elements)->size() : 0;
    return 1;
}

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

void DataStore::Clear() noexcept {
    payload_.emplace<0>();
}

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

long long DataStore::ToInt() const {
    if (const auto* value = std::get_if<long long>(&payload_)) return *value;
    RaiseTypeViolation(GetType(), Type::Int, kRead, ZEL_HERE("ToInt"));
}

double DataStore::ToDouble() const {
    if (const auto* value = std::get_if<double>(&payload_)) return *value;
    RaiseTypeViolation(GetType(), Type::Double, kRead, ZEL_HERE("ToDouble"));
}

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

double DataStore::ToNumber() const {
    if (const auto* value = std::get_if<long long>(&payload_)) return static_cast<double>(*value);
    if (const auto* value = std::get_if<double>(&payload_)) return *value;
    RaiseTypeViolation(GetType(), Type::Double, kRead, ZEL_HERE("ToNumber"));
}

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

const std::string& DataStore::operator()(const std::string& key,
                                         const std::string& fallback) const {
    const DataStore* member = Find(key);
    return member ? member->ToString() : fallback;
}

std::string DataStore::operator()(const std::string& key, std::string&& fallback) const {
    if (const DataStore* member = Find(key)) return member->ToString();
    return std::move(fallback);
}

DataStore& DataStore::operator[](const std::string& key) {
    if (GetType() != Type::Object)
        RaiseTypeViolation(GetType(), Type::Object, kRead, ZEL_HERE("operator []"));
    ObjectMap& members = Members();
    auto at = members.lower_bound(key);
    if (at == members.end() || at->first != key) at = members.emplace_hint(at, key, DataStore());
    return at->second;
}

DataStore& DataStore::operator[](const char* key) {
    if (key == nullptr) RaiseNullKey(ZEL_HERE("operator []"));
    return (*this)[std::string(key)];
}

DataStore& DataStore::operator[](std::string_view key) {
    return (*this)[std::string(key)];
}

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

DataStore* DataStore::Find(const std::string& key) {
    return const_cast<DataStore*>(static_cast<const DataStore&>(*this).Find(key));
}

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
    assert(!(HoldsChildren(value) && LiesInside(value, this)) &&
           "DataStore: a store inserted into its own subtree");
    // Inserted into itself, the store's old value moves into the new map and so out of the way.
    if (GetType() != Type::Object || &value == this) {
        auto fresh = std::make_unique<ObjectMap>();
        DataStore& member = fresh->emplace(key, std::move(value)).first->second;
        payload_ = std::move(fresh);
        return member;
    }
    ObjectMap& members = Members();
    auto at = members.lower_bound(key);
    if (at == members.end() || at->first != key)
        at = members.emplace_hint(at, key, std::move(value));
    return at->second;
}

bool DataStore::Remove(const std::string& key) {
    if (GetType() != Type::Object)
        RaiseTypeViolation(GetType(), Type::Object, kWrite, ZEL_HERE("Remove"));
    const auto& members = std::get<0>(payload_);
    return members && members->erase(key) != 0;
}

DataStore& DataStore::operator[](unsigned long long index) {
    return const_cast<DataStore&>(static_cast<const DataStore&>(*this)[index]);
}

const DataStore& DataStore::operator[](unsigned long long index) const {
    if (GetType() != Type::Array)
        RaiseTypeViolation(GetType(), Type::Array, kRead, ZEL_HERE("operator []"));
    const ArrayVector& elements = OrEmpty(std::get<1>(payload_), NoElements());
    if (index >= elements.size()) RaiseIndex(index, elements.size(), ZEL_HERE("operator []"));
    return elements[index];
}

DataStore& DataStore::Push(DataStore&& value) {
    assert(!(HoldsChildren(value) && LiesInside(value, this)) &&
           "DataStore: a store pushed into its own subtree");
    if (GetType() != Type::Array || &value == this) {
        auto fresh = std::make_unique<ArrayVector>();
        fresh->reserve(1);
        DataStore& element = fresh->emplace_back(std::move(value));
        payload_ = std::move(fresh);
        return element;
    }
    return Elements().emplace_back(std::move(value));
}

void DataStore::Remove(unsigned long long index) {
    if (GetType() != Type::Array)
        RaiseTypeViolation(GetType(), Type::Array, kWrite, ZEL_HERE("Remove"));
    const std::size_t size = OrEmpty(std::get<1>(payload_), NoElements()).size();
    if (index >= size) RaiseIndex(index, size, ZEL_HERE("Remove"));
    ArrayVector& elements = Elements();
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(index));
}

DataStore* DataStore::FindPointer(std::string_view pointer) {
    return const_cast<DataStore*>(static_cast<const DataStore&>(*this).FindPointer(pointer));
}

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
                c = next == '0' ? '~' : '/';
                ++at;
            }
            step += c;
        }
        if (node != nullptr) {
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
        if (at == pointer.size()) return node;
    }
}

}  // namespace Quorvex::Core
