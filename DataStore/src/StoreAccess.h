#pragma once

#include <Quorvex/Core/DataStore.h>

#include <memory>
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
    static const DataStore::ArrayVector* Elements(const DataStore& store) noexcept {
        return std::get_if<std::size_t(DataStore::Type::Array)>(&store.payload_)->get();
    }

    // A string store of the `length` bytes at `text`, made in place.
    static DataStore String(const char* text, std::size_t length) {
        DataStore store(DataStore::Type::String);
        if (length != 0)
            std::get<std::size_t(DataStore::Type::String)>(store.payload_) =
                std::make_unique<std::string>(text, length);
        return store;
    }

    // Makes `store` the array of `elements`, taken over. Throws std::bad_alloc with both
    // untouched; `elements` must not lie inside `store`.
    static void AdoptElements(DataStore& store, DataStore::ArrayVector&& elements) {
        std::unique_ptr<DataStore::ArrayVector> held;
        if (!elements.empty()) held = std::make_unique<DataStore::ArrayVector>(std::move(elements));
        store = DataStore(DataStore::Type::Array);
        std::get<std::size_t(DataStore::Type::Array)>(store.payload_) = std::move(held);
    }
};

}  // namespace Quorvex::Core::detail
