// A sequence of DataStore operations decoded from the input, mirrored on a plain model of the
// value. After every operation each store must match its model exactly, so a result that differs,
// a violation raised or not raised wrongly, or a store changed by an operation that threw, all stop
// the run. The operations reach into nested values through the subscripts, so those are exercised
// on every path as well.

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Quorvex::DescriptionInfo;
using Quorvex::Core::DataStore;
using Quorvex::Core::DataStoreReadTypeViolation;
using Quorvex::Core::JsonException;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::MemoryInput;
using Quorvex::Core::RequestedTypeInfo;
using Quorvex::Core::StoreTypeInfo;
using Quorvex::Core::StringOutput;
using Type = DataStore::Type;

namespace {

// Aborting rather than throwing means no catch block in this target can swallow a mismatch, and
// libFuzzer reports the input that led to it.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "datastore_ops: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what) {
    if (!condition) Fail(what);
}

// The value as this target understands it: objects as sorted parallel key and value lists.
struct Model {
    // A default Model is an empty object, the state that Value pairs with DataStore(). Only the
    // fields that belong to `type` carry meaning; the others keep their defaults.
    Type type = Type::Object;
    bool b = false;
    long long i = 0;
    double d = 0.0;
    std::string s;
    std::vector<std::string> keys;  // ascending, unique
    std::vector<Model> values;      // values[n] belongs to keys[n]
    std::vector<Model> elements;

    bool IsContainer() const { return type == Type::Object || type == Type::Array; }
    // Scalars have no elements, so their count is 0.
    std::size_t Count() const { return type == Type::Object ? keys.size() : elements.size(); }
    // Gives null for a missing key, and for a model that is not an object, since its key list is
    // empty. The pointer goes stale once members are added or removed.
    Model* Member(const std::string& key) {
        auto at = std::lower_bound(keys.begin(), keys.end(), key);
        return at != keys.end() && *at == key ? &values[at - keys.begin()] : nullptr;
    }
    // The key must not be present yet; this is not checked. The position is taken as a number
    // because inserting into `keys` invalidates `at`. Adding "b" to "a", "c" gives n = 1, and both
    // lists grow at index 1, which keeps them parallel.
    Model& AddMember(const std::string& key, Model value) {
        auto at = std::lower_bound(keys.begin(), keys.end(), key);
        const auto n = at - keys.begin();
        keys.insert(at, key);
        return *values.insert(values.begin() + n, std::move(value));
    }
    // What the move constructor leaves in its source.
    void MovedFrom() {
        // The type and the bool, integer and double stay as they were: a moved-from string is an
        // empty string, while a moved-from integer keeps its number.
        s.clear();
        keys.clear();
        values.clear();
        elements.clear();
    }
};

// Works for containers as well: it gives false, 0, 0.0, an empty string, an empty object or an
// empty array.
Model Scalar(Type type) {
    Model m;
    m.type = type;
    return m;
}

// Counts the node itself and everything below it. {"a": [1, 2]} has size 4: the object, the array
// and two integers.
std::size_t Size(const Model& m) {
    std::size_t n = 1;
    for (const Model& v : m.values) n += Size(v);
    for (const Model& e : m.elements) n += Size(e);
    return n;
}

// Counts container levels only, to compare with JsonSerializer::MaxDepth. A scalar has depth 0, an
// empty object 1 and {"a": [1]} 2.
int Depth(const Model& m) {
    int deepest = 0;
    for (const Model& v : m.values) deepest = std::max(deepest, Depth(v));
    for (const Model& e : m.elements) deepest = std::max(deepest, Depth(e));
    return (m.IsContainer() ? 1 : 0) + deepest;
}

bool AllFinite(const Model& m) {
    if (m.type == Type::Double && !std::isfinite(m.d)) return false;
    for (const Model& v : m.values)
        if (!AllFinite(v)) return false;
    for (const Model& e : m.elements)
        if (!AllFinite(e)) return false;
    return true;
}

// The equality the library promises: kind-strict, doubles within a relative 2^-52, infinities
// only to themselves, NaN to nothing.
bool DoublesEqual(double x, double y) {
    // Without this case an infinity would equal any finite number, because the difference and the
    // bound below would both be infinite.
    if (std::isinf(x) || std::isinf(y)) return x == y;
    const double magnitude = std::fabs(x) + std::fabs(y);
    // Near zero the relative bound shrinks to the last few subnormal steps, so such tiny values
    // count as equal: 0.0 equals 1e-310. NaN makes this test and the next one false.
    if (magnitude < 0x1p-1021) return true;
    // The bound uses the sum of both magnitudes. For 1 and 1 + 2^-52 it is about 2^-51, so they
    // are equal; 1 + 3 * 2^-52 is too far from 1.
    return std::fabs(x - y) <= magnitude * 0x1p-52;
}

bool ModelEqual(const Model& a, const Model& b) {
    // Kinds are not converted: the integer 1 and the double 1.0 differ.
    if (a.type != b.type) return false;
    switch (a.type) {
        case Type::Bool:
            return a.b == b.b;
        case Type::Int:
            return a.i == b.i;
        case Type::Double:
            return DoublesEqual(a.d, b.d);
        case Type::String:
            return a.s == b.s;
        case Type::Object:
            // Equal key lists also mean value lists of equal length, so the loop needs no size
            // check of its own.
            if (a.keys != b.keys) return false;
            for (std::size_t n = 0; n < a.values.size(); ++n)
                if (!ModelEqual(a.values[n], b.values[n])) return false;
            return true;
        case Type::Array:
            if (a.elements.size() != b.elements.size()) return false;
            for (std::size_t n = 0; n < a.elements.size(); ++n)
                if (!ModelEqual(a.elements[n], b.elements[n])) return false;
            return true;
    }
    return false;
}

// Exact agreement, doubles bit for bit, members in key order.
void Verify(const DataStore& store, const Model& m) {
    // The kind comes first because the typed reads below raise a violation on any other kind.
    Check(store.GetType() == m.type, "kind differs from the model");
    switch (m.type) {
        case Type::Bool:
            Check(store.ToBool() == m.b, "bool differs");
            break;
        case Type::Int:
            Check(store.ToInt() == m.i, "integer differs");
            break;
        case Type::Double: {
            const double d = store.ToDouble();
            // Comparing bytes lets a NaN match its own copy and tells 0.0 from -0.0; operator==
            // would do the opposite in both cases.
            Check(std::memcmp(&d, &m.d, sizeof d) == 0, "double differs");
            break;
        }
        case Type::String:
            Check(store.ToString() == m.s, "string differs");
            break;
        case Type::Object: {
            const DataStore::ObjectMap& members = store.ToObject();
            // Checked before the loop, which indexes the model's lists by the store's member
            // count.
            Check(members.size() == m.keys.size(), "member count differs");
            std::size_t n = 0;
            for (const auto& member : members) {
                Check(member.first == m.keys[n], "key differs");
                Verify(member.second, m.values[n]);
                ++n;
            }
            Check(store.IsEmpty() == m.keys.empty(), "IsEmpty wrong for an object");
            break;
        }
        case Type::Array: {
            const DataStore::ArrayVector& elements = store.ToArray();
            Check(elements.size() == m.elements.size(), "element count differs");
            for (std::size_t n = 0; n < elements.size(); ++n) Verify(elements[n], m.elements[n]);
            Check(store.IsEmpty() == m.elements.empty(), "IsEmpty wrong for an array");
            break;
        }
    }
    // Even an empty string counts as a value, so a scalar must not report itself empty.
    if (!m.IsContainer()) Check(!store.IsEmpty(), "IsEmpty true for a scalar");
}

// Runs `call`, which must raise a type violation carrying these values.
template <class Call>
void ExpectViolation(Call&& call, Type store, Type requested, const char* description) {
    // Only the violation type is caught. Any other exception leaves this function and ends the
    // run, as does a call that returns normally.
    try {
        call();
    } catch (const DataStoreReadTypeViolation& e) {
        // The lookup gives null when the exception carries no such value, so each check tests the
        // pointer before reading it.
        const Type* s = boost::get_error_info<StoreTypeInfo>(e);
        const Type* r = boost::get_error_info<RequestedTypeInfo>(e);
        const std::string* text = boost::get_error_info<DescriptionInfo>(e);
        Check(s && *s == store, "violation with a wrong StoreType");
        Check(r && *r == requested, "violation with a wrong RequestedType");
        Check(text && *text == description, "violation with a wrong description");
        return;
    }
    Fail("expected a type violation");
}

template <class Call>
void ExpectOutOfRange(Call&& call) {
    try {
        call();
    } catch (const std::out_of_range&) {
        return;
    }
    Fail("expected std::out_of_range");
}

// These texts are compared whole with the description in the exception, so they must change
// together with the library's wording.
constexpr const char* kRead = "Read type violation";
constexpr const char* kWrite = "Write type violation";
constexpr int kSlots = 4;
// The limit applies to the node being copied, not to the tree that receives it. A source of
// exactly 4,000 nodes is still copied.
constexpr std::size_t kMaxNodes = 4000;  // copying a store into itself doubles it

// Drives four stores and their models from the fuzz bytes. Step chooses one operation, which
// applies the change to the store and repeats its expected effect on the model; Run then compares
// all four pairs, so a change that leaks into another slot is noticed too. Operations find their
// targets through Pick and get new values from Value, and both leave the stores' contents as they
// are.
class Session {
public:
    explicit Session(FuzzedDataProvider& in) : in_(in) {}

    void Run() {
        // Once the bytes run out the provider returns the lowest value of each range, which would
        // make every further step the same Insert. The cap of 256 steps bounds the work for long
        // inputs.
        for (int step = 0; step < 256 && in_.remaining_bytes() > 0; ++step) {
            Step();
            for (int n = 0; n < kSlots; ++n) Verify(stores_[n], models_[n]);
        }
    }

private:
    // A node reached from a slot's root by up to three steps through the non-const subscripts.
    struct Node {
        // `store` and `model` point to the same place in two parallel trees. Both pointers hold
        // only until an operation moves or destroys that place.
        int slot;
        DataStore* store;
        Model* model;
    };

    Node Descend(Node node, int steps) {
        for (int n = 0; n < steps; ++n) {
            Model& m = *node.model;
            // A scalar or an empty container ends the walk early. It also keeps Count() - 1 below
            // from wrapping around at zero.
            if (!m.IsContainer() || m.Count() == 0) break;
            const std::size_t at = in_.ConsumeIntegralInRange<std::size_t>(0, m.Count() - 1);
            if (m.type == Type::Object) {
                // The key is taken from the model, so it exists and the subscript does not add a
                // member.
                node.store = &(*node.store)[m.keys[at]];
                node.model = &m.values[at];
            } else {
                node.store = &(*node.store)[static_cast<unsigned long long>(at)];
                node.model = &m.elements[at];
            }
        }
        return node;
    }

    // Zero steps give the root itself, so whole slots are picked as well as nested values.
    Node Pick() {
        const int slot = in_.ConsumeIntegralInRange(0, kSlots - 1);
        return Descend({slot, &stores_[slot], &models_[slot]}, in_.ConsumeIntegralInRange(0, 3));
    }

    std::string Key(const Model* m) {
        // A short list makes it likely that operations meet keys already stored. It covers the
        // empty key, a zero byte inside a key, which needs the explicit length of 3, and a byte
        // above ASCII.
        static const std::string kKeys[] = {"",     "a", "b", "ab", std::string("a\0b", 3),
                                            "\x80", "B", "k"};
        // Choices 0 to 7 index the table, 8 makes a random key and 9 reuses a key of the model.
        // When there is none to reuse, 9 falls through to 9 % 8 = 1, the key "a".
        const int choice = in_.ConsumeIntegralInRange(0, 9);
        if (choice == 9 && m && m->type == Type::Object && !m->keys.empty())
            return m->keys[in_.ConsumeIntegralInRange<std::size_t>(0, m->keys.size() - 1)];
        if (choice == 8) return in_.ConsumeRandomLengthString(8);
        return kKeys[choice % 8];
    }

    // A fresh value and its model.
    std::pair<DataStore, Model> Value() {
        Model m;
        switch (in_.ConsumeIntegralInRange(0, 8)) {
            case 0:
                return {DataStore(), m};
            case 1:
                m.type = Type::Array;
                return {DataStore(Type::Array), m};
            case 2:
                m.type = Type::Bool;
                m.b = in_.ConsumeBool();
                return {DataStore(m.b), m};
            case 3:
                m.type = Type::Int;
                m.i = in_.ConsumeIntegral<long long>();
                return {DataStore(m.i), m};
            case 4: {
                m.type = Type::Double;
                const std::uint64_t bits = in_.ConsumeIntegral<std::uint64_t>();
                std::memcpy(&m.d, &bits, sizeof bits);  // NaN and infinities too
                return {DataStore(m.d), m};
            }
            case 5:
                m.type = Type::String;
                m.s = in_.ConsumeRandomLengthString(12);
                return {DataStore(m.s), m};
            case 6: {
                // Through const char*: only the bytes before the first zero.
                const std::string raw = in_.ConsumeRandomLengthString(12);
                m.type = Type::String;
                m.s = raw.c_str();
                return {DataStore(raw.c_str()), m};
            }
            case 7: {
                const int number = in_.ConsumeIntegralInRange(-1, 7);
                // Of the range, -1, 6 and 7 are not types and must be refused. The caller still
                // needs a value then, so it gets an empty object.
                if (number < 0 || number > 5) {
                    bool refused = false;
                    try {
                        DataStore bad{static_cast<Type>(number)};
                    } catch (const std::invalid_argument&) {
                        refused = true;
                    }
                    Check(refused, "a type number outside 0..5 was accepted");
                    return {DataStore(), m};
                }
                m = Scalar(static_cast<Type>(number));
                return {DataStore(static_cast<Type>(number)), m};
            }
            default: {
                // A deep copy of some node.
                Node from = Pick();
                // An empty object takes the place of a source that is too large.
                if (Size(*from.model) > kMaxNodes) return {DataStore(), m};
                return {DataStore(*from.store), *from.model};
            }
        }
    }

    void Step() {
        // Choice 17 reaches Replace through the default case.
        switch (in_.ConsumeIntegralInRange(0, 17)) {
            case 0:
                return Insert();
            case 1:
                return Push();
            case 2:
                return InsertOwnChild();
            case 3:
                return RemoveKey();
            case 4:
                return RemoveIndex();
            case 5:
                return SubscriptKey();
            case 6:
                return ConstSubscriptKey();
            case 7:
                return SubscriptIndex();
            case 8:
                return TypedRead();
            case 9:
                return Lookup();
            case 10:
                return FindKey();
            case 11:
                return CopyAssign();
            case 12:
                return MoveAssign();
            case 13:
                return MoveConstruct();
            case 14:
                return Clear();
            case 15:
                return Compare();
            case 16:
                return RoundTrip();
            default:
                return Replace();
        }
    }

    void Insert() {
        Node node = Pick();
        const std::string key = Key(node.model);
        // The node stays valid while the value is made, because Value changes no store; it may
        // copy from this very node.
        auto [value, vm] = Value();
        Model& m = *node.model;
        DataStore& got = node.store->Insert(key, std::move(value));
        // Inserting into anything but an object first turns it into an empty object, dropping what
        // it held.
        if (m.type != Type::Object) m = Model();
        // Insert does not overwrite. With the key present it must return the old member and leave
        // the argument intact, although it was passed with std::move.
        if (Model* existing = m.Member(key)) {
            Verify(got, *existing);
            Verify(value, vm);  // left untouched
        } else {
            Model& added = m.AddMember(key, vm);
            Verify(got, added);
            vm.MovedFrom();
            Verify(value, vm);
        }
    }

    void Push() {
        Node node = Pick();
        auto [value, vm] = Value();
        Model& m = *node.model;
        DataStore& got = node.store->Push(std::move(value));
        // As with Insert, a value of another kind is dropped and replaced, here by an empty array.
        if (m.type != Type::Array) m = Scalar(Type::Array);
        m.elements.push_back(vm);
        Verify(got, m.elements.back());
        // Comparing addresses shows that the result refers to the stored element, not merely to an
        // equal one.
        Check(&got == &node.store->ToArray().back(), "Push returned another element");
        vm.MovedFrom();
        Verify(value, vm);
    }

    // Insert or Push of a value that lives inside the store being changed.
    void InsertOwnChild() {
        Node node = Pick();
        Model& m = *node.model;
        if (!m.IsContainer() || m.Count() == 0) return;
        const std::size_t at = in_.ConsumeIntegralInRange<std::size_t>(0, m.Count() - 1);
        DataStore& child = m.type == Type::Object
                               ? (*node.store)[m.keys[at]]
                               : (*node.store)[static_cast<unsigned long long>(at)];
        Model& cm = m.type == Type::Object ? m.values[at] : m.elements[at];
        // Copied up front because the changes below can destroy or relocate the model's child.
        Model taken = cm;
        if (in_.ConsumeBool()) {
            const std::string key = Key(&m);
            node.store->Insert(key, std::move(child));
            // The array is replaced by an object, and the old child goes with it. Only the new
            // member remains, holding the value the child had.
            if (m.type != Type::Object) {
                m = Model();
                m.AddMember(key, std::move(taken));
            } else if (!m.Member(key)) {
                // The emptied child stays where it was. It must be marked before AddMember, which
                // may reallocate `values` and leave `cm` dangling. If the key already exists,
                // neither branch runs and the model stays as it is.
                cm.MovedFrom();
                m.AddMember(key, std::move(taken));
            }
        } else {
            node.store->Push(std::move(child));
            if (m.type != Type::Array) {
                m = Scalar(Type::Array);
            } else {
                // Marked before push_back for the same reason: growing `elements` may move the
                // child.
                cm.MovedFrom();
            }
            m.elements.push_back(std::move(taken));
        }
    }

    void RemoveKey() {
        Node node = Pick();
        Model& m = *node.model;
        const std::string key = Key(&m);
        if (m.type != Type::Object) {
            // On another kind, removal is a write violation; on an object, a missing key is only
            // reported by returning false.
            ExpectViolation([&] { node.store->Remove(key); }, m.type, Type::Object, kWrite);
            return;
        }
        const bool removed = node.store->Remove(key);
        auto at = std::lower_bound(m.keys.begin(), m.keys.end(), key);
        const bool present = at != m.keys.end() && *at == key;
        Check(removed == present, "Remove by key reported wrongly");
        if (present) {
            // The value goes first, because its position is computed from `at`, which erasing the
            // key invalidates.
            m.values.erase(m.values.begin() + (at - m.keys.begin()));
            m.keys.erase(at);
        }
    }

    void RemoveIndex() {
        Node node = Pick();
        Model& m = *node.model;
        // The range runs two past the last valid index. An array of 3 elements gets 0 to 4, of
        // which 3 and 4 must be refused.
        const auto index = in_.ConsumeIntegralInRange<unsigned long long>(0, m.elements.size() + 1);
        if (m.type != Type::Array) {
            ExpectViolation([&] { node.store->Remove(index); }, m.type, Type::Array, kWrite);
        } else if (index >= m.elements.size()) {
            ExpectOutOfRange([&] { node.store->Remove(index); });
        } else {
            node.store->Remove(index);
            m.elements.erase(m.elements.begin() + static_cast<std::ptrdiff_t>(index));
        }
    }

    void SubscriptKey() {
        Node node = Pick();
        Model& m = *node.model;
        const std::string key = Key(&m);
        const int form = in_.ConsumeIntegralInRange(0, 2);
        auto call = [&]() -> DataStore& {
            if (form == 0) return (*node.store)[key];
            if (form == 1) return (*node.store)[std::string_view(key)];
            return (*node.store)[key.c_str()];
        };
        // The const char* form sees the key up to its first zero byte.
        const std::string used = form == 2 ? std::string(key.c_str()) : key;
        if (m.type != Type::Object) {
            ExpectViolation(call, m.type, Type::Object, kRead);
            return;
        }
        DataStore& got = call();
        Model* member = m.Member(used);
        // The non-const subscript adds an empty object under a missing key, so the model gains the
        // same member.
        if (!member) member = &m.AddMember(used, Model());
        Verify(got, *member);
    }

    void ConstSubscriptKey() {
        Node node = Pick();
        const Model& m = *node.model;
        const DataStore& store = *node.store;
        const std::string key = Key(node.model);
        const bool view = in_.ConsumeBool();
        auto call = [&]() -> const DataStore& {
            return view ? store[std::string_view(key)] : store[key];
        };
        if (m.type != Type::Object) {
            ExpectViolation(call, m.type, Type::Object, kRead);
        } else if (Model* member = node.model->Member(key)) {
            Verify(call(), *member);
        } else {
            // The const subscript cannot add the member, so a missing key raises std::out_of_range
            // instead.
            ExpectOutOfRange(call);
        }
    }

    void SubscriptIndex() {
        Node node = Pick();
        const Model& m = *node.model;
        const auto index = in_.ConsumeIntegralInRange<unsigned long long>(0, m.elements.size() + 1);
        const bool constant = in_.ConsumeBool();
        auto call = [&]() -> const DataStore& {
            if (constant) return static_cast<const DataStore&>(*node.store)[index];
            return (*node.store)[index];
        };
        if (m.type != Type::Array) {
            ExpectViolation(call, m.type, Type::Array, kRead);
        } else if (index >= m.elements.size()) {
            // Unlike the key form, the index form does not grow the container, whether the store
            // is const or not.
            ExpectOutOfRange(call);
        } else {
            Verify(call(), m.elements[index]);
        }
    }

    void TypedRead() {
        Node node = Pick();
        const DataStore& s = *node.store;
        const Model& m = *node.model;
        const auto wanted = static_cast<Type>(in_.ConsumeIntegralInRange(0, 5));
        if (wanted == m.type) return;  // the matching read is what Verify does
        switch (wanted) {
            case Type::Object:
                ExpectViolation([&] { s.ToObject(); }, m.type, wanted, kRead);
                break;
            case Type::Array:
                ExpectViolation([&] { s.ToArray(); }, m.type, wanted, kRead);
                break;
            case Type::Bool:
                ExpectViolation([&] { s.ToBool(); }, m.type, wanted, kRead);
                break;
            case Type::Int:
                ExpectViolation([&] { s.ToInt(); }, m.type, wanted, kRead);
                break;
            case Type::Double:
                ExpectViolation([&] { s.ToDouble(); }, m.type, wanted, kRead);
                break;
            case Type::String:
                ExpectViolation([&] { s.ToString(); }, m.type, wanted, kRead);
                break;
        }
    }

    void Lookup() {
        Node node = Pick();
        const DataStore& s = *node.store;
        Model& m = *node.model;
        const std::string key = Key(&m);
        const auto kind = static_cast<Type>(in_.ConsumeIntegralInRange(2, 5));
        const std::string fallback = "fallback";
        // One body serves every outcome. Where a violation is expected, the lookup itself must
        // throw, so the comparisons matter only for a matching member or a missing key.
        auto call = [&] {
            switch (kind) {
                case Type::Bool:
                    Check(s(key, true) == (m.Member(key) ? m.Member(key)->b : true), "bool lookup");
                    break;
                case Type::Int:
                    Check(s(key, -7LL) == (m.Member(key) ? m.Member(key)->i : -7),
                          "integer lookup");
                    break;
                case Type::Double: {
                    const double d = s(key, 0.25);
                    // A stored double is compared by its bytes, since it may be a NaN; the default
                    // 0.25 has an exact binary form, so == is enough.
                    Check(m.Member(key) ? std::memcmp(&d, &m.Member(key)->d, sizeof d) == 0
                                        : d == 0.25,
                          "double lookup");
                    break;
                }
                default: {
                    const std::string& got = s(key, fallback);
                    if (m.Member(key))
                        Check(got == m.Member(key)->s, "string lookup");
                    else
                        Check(&got == &fallback, "string lookup did not return the default itself");
                }
            }
        };
        if (m.type != Type::Object) {
            ExpectViolation(call, m.type, Type::Object, kRead);
        } else if (Model* member = m.Member(key); member && member->type != kind) {
            // The violation must name the kind of the member found, not that of the object
            // searched.
            ExpectViolation(call, member->type, kind, kRead);
        } else {
            call();
        }
    }

    void FindKey() {
        Node node = Pick();
        Model& m = *node.model;
        const std::string key = Key(&m);
        const bool constant = in_.ConsumeBool();
        auto call = [&]() -> const DataStore* {
            if (constant) return static_cast<const DataStore&>(*node.store).Find(key);
            return node.store->Find(key);
        };
        if (m.type != Type::Object) {
            ExpectViolation(call, m.type, Type::Object, kRead);
            return;
        }
        // For an object, a missing key gives null: nothing is thrown and no member is added, even
        // through the non-const overload.
        const DataStore* found = call();
        Model* member = m.Member(key);
        Check((found != nullptr) == (member != nullptr), "Find disagrees about presence");
        if (found) Verify(*found, *member);
    }

    // Copy assignment from anywhere, the target's own subtree or ancestors included.
    void CopyAssign() {
        Node to = Pick();
        Node from = Pick();
        if (Size(*from.model) > kMaxNodes) return;
        // Taken before the stores change: if the source lies inside the target, assigning to the
        // target replaces the source as well.
        Model copy = *from.model;
        *to.store = *from.store;
        *to.model = std::move(copy);
    }

    // Move assignment from the target itself, from inside it, or from another store.
    void MoveAssign() {
        Node to = Pick();
        const bool inside = in_.ConsumeBool();
        Node from = inside ? Descend(to, in_.ConsumeIntegralInRange(0, 3)) : Pick();
        if (!inside && from.slot == to.slot) return;  // might be an ancestor: not meaningful
        // Descend may take no step, for example from a scalar, and then source and target are the
        // same node.
        if (from.store == to.store) {
            *to.store = std::move(*from.store);  // to itself: nothing changes
            return;
        }
        // Move assignment leaves an empty object in its source, whatever kind that was, unlike
        // move construction. The target is written last, so when the source lies inside it, the
        // emptied source disappears with the old contents.
        Model taken = std::move(*from.model);
        *from.model = Model();
        *to.store = std::move(*from.store);
        *to.model = std::move(taken);
    }

    void MoveConstruct() {
        Node from = Pick();
        const int slot = in_.ConsumeIntegralInRange(0, kSlots - 1);
        Model taken = *from.model;
        DataStore moved(std::move(*from.store));
        from.model->MovedFrom();
        // Both results are checked before the slot is assigned, because that slot may hold the
        // tree `from` points into.
        Verify(moved, taken);
        Verify(*from.store, *from.model);
        stores_[slot] = std::move(moved);
        models_[slot] = std::move(taken);
    }

    void Clear() {
        Node node = Pick();
        // Clearing gives an empty object whatever the kind was, arrays and scalars included.
        node.store->Clear();
        *node.model = Model();
    }

    void Compare() {
        Node a = Pick();
        Node b = Pick();
        // Both picks may be the same node, which still differs from itself if it holds a NaN
        // anywhere.
        const bool equal = ModelEqual(*a.model, *b.model);
        Check((*a.store == *b.store) == equal, "operator== disagrees with the model");
        Check((*a.store != *b.store) == !equal, "operator!= disagrees with the model");
    }

    void RoundTrip() {
        Node node = Pick();
        const Model& m = *node.model;
        boost::intrusive_ptr<StringOutput> out(new StringOutput);
        std::string error;
        try {
            JsonSerializer::Serialize(*node.store, out);
        } catch (const JsonException& e) {
            const std::string* text = boost::get_error_info<JsonException::ParseErrorInfo>(e);
            // The "?" matches none of the expected texts, so a refusal without a description fails
            // the checks below.
            error = text ? *text : "?";
        }
        // Holds after a refusal too: `out` must be the only owner left.
        Check(out->GetRefCount() == 1, "Serialize kept a stream reference");
        // The order of these tests fixes which refusal wins. A tree that is too deep and also
        // holds a NaN must report its depth.
        if (!m.IsContainer()) {
            Check(error == "Root object has unsupported type", "scalar root not refused");
        } else if (Depth(m) > JsonSerializer::MaxDepth) {
            Check(error == "Nesting too deep", "deep tree not refused");
        } else if (!AllFinite(m)) {
            Check(error == "Unsupported double value", "NaN or infinity not refused");
        } else {
            Check(error.empty(), "a writable tree was refused");
        }
        // Printing writes what Serialize writes, and also scalars, NaN and infinities.
        std::ostringstream printed;
        printed << *node.store;
        if (Depth(m) > JsonSerializer::MaxDepth) {
            // Printing reports excessive depth through the stream's fail state instead of an
            // exception, and must not leave partial text.
            Check(printed.fail() && printed.str().empty(), "a tree too deep was printed");
        } else {
            Check(printed.good() && !printed.str().empty(), "a tree failed to print");
            if (error.empty()) Check(printed.str() == out->GetString(), "printed text differs");
        }
        if (!error.empty()) {
            // A refusal must come before the first byte, so the caller does not end up with half a
            // document.
            Check(out->GetString().empty(), "bytes written before a refusal");
            return;
        }
        boost::intrusive_ptr<MemoryInput> in(new MemoryInput(out->GetString()));
        const DataStore back = JsonSerializer::Deserialize(in);
        // Verify compares doubles bit for bit, so the text must carry enough digits to restore
        // each one exactly.
        Verify(back, m);
    }

    void Replace() {
        const int slot = in_.ConsumeIntegralInRange(0, kSlots - 1);
        auto [value, vm] = Value();
        // Replaces a whole slot, which lets a tree that has grown large be dropped again.
        stores_[slot] = std::move(value);
        models_[slot] = std::move(vm);
    }

    FuzzedDataProvider& in_;
    // Both arrays start as empty objects, so each store matches its model before the first step.
    DataStore stores_[kSlots];
    Model models_[kSlots];
};

}  // namespace

// Each input gets a new Session, so nothing carries over between runs and a failing input can be
// replayed alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Session(in).Run();
    return 0;
}
