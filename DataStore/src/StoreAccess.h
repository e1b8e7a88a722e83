#pragma once

#include <Quorvex/Core/DataStore.h>

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

namespace Quorvex::Core::detail {

// Direct access to a store's payload for the library's walks over whole trees, which know the
// kind already and would otherwise pay an out-of-line typed read per value. The caller checks the
// kind first; the containers and the string are null when empty.
struct StoreAccess {
    static bool Bool(const DataStore& store) noexcept {
        return *std::get_if<bool>(&store.payload_);
    }
    static long long Int(const DataStore& store) noexcept {
        return *std::get_if<long long>(&store.payload_);
    }
    static double Double(const DataStore& store) noexcept {
        return *std::get_if<double>(&store.payload_);
    }
    static const std::string* Text(const DataStore& store) noexcept {
        return std::get_if<std::size_t(DataStore::Type::String)>(&store.payload_)->get();
    }
    static const DataStore::ObjectMap* Members(const DataStore& store) noexcept {
        return std::get_if<std::size_t(DataStore::Type::Object)>(&store.payload_)->get();
    }
    static DataStore::ObjectMap* Members(DataStore& store) noexcept {
        return std::get_if<std::size_t(DataStore::Type::Object)>(&store.payload_)->get();
    }
    static const DataStore::ArrayVector* Elements(const DataStore& store) noexcept {
        return std::get_if<std::size_t(DataStore::Type::Array)>(&store.payload_)->get();
    }

    // A string store of the `length` bytes at `text`, made in place.
    static DataStore String(const char* text, std::size_t length) {
        DataStore store;
        SetText(store, text, length);
        return store;
    }

    // The member of `store` under the `length` bytes at `key`, added as an empty object when
    // absent; a store of another kind first becomes an empty object. Constant time when the key
    // sorts after every member (as in the texts this library writes), logarithmic otherwise.
    // Throws std::bad_alloc with `store` unchanged.
    static DataStore& Member(DataStore& store, const char* key, std::size_t length) {
        auto* held = std::get_if<std::size_t(DataStore::Type::Object)>(&store.payload_);
        if (held == nullptr || !*held) {
            auto fresh = std::make_unique<DataStore::ObjectMap>();
            DataStore& member = NewMember(*fresh, fresh->end(), key, length);
            store.payload_ = std::move(fresh);
            return member;
        }
        DataStore::ObjectMap& members = **held;
        if (members.empty() ||
            std::string_view(members.rbegin()->first) < std::string_view(key, length))
            return NewMember(members, members.end(), key, length);
        return members.try_emplace(std::string(key, length)).first->second;
    }

    // Makes `store` the string of the `length` bytes at `text`. Throws std::bad_alloc with
    // `store` unchanged.
    static void SetText(DataStore& store, const char* text, std::size_t length) {
        std::unique_ptr<std::string> held;
        if (length != 0) held = std::make_unique<std::string>(text, length);
        store.payload_.emplace<std::size_t(DataStore::Type::String)>(std::move(held));
    }

    // Gives `store` the value of `scalar`, a bool, number or string store of its own.
    static void SetScalar(DataStore& store, DataStore&& scalar) noexcept {
        store.payload_ = std::move(scalar.payload_);
    }

    // Makes `store` the array of `elements`, taken over. Throws std::bad_alloc with both
    // untouched; `elements` must not lie inside `store`.
    static void AdoptElements(DataStore& store, DataStore::ArrayVector&& elements) {
        std::unique_ptr<DataStore::ArrayVector> held;
        if (!elements.empty()) held = std::make_unique<DataStore::ArrayVector>(std::move(elements));
        store.payload_.emplace<std::size_t(DataStore::Type::Array)>(std::move(held));
    }

private:
    static DataStore& NewMember(DataStore::ObjectMap& members,
                                DataStore::ObjectMap::const_iterator hint, const char* key,
                                std::size_t length) {
        return members
            .emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(key, length),
                          std::forward_as_tuple())
            ->second;
    }
};

}  // namespace Quorvex::Core::detail
