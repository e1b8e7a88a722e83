#pragma once

#include <Quorvex/Core/DataStore.h>

#include <memory>
#include <string>
#include <utility>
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

    // The payload itself, for the reader's pool of tree pieces (read/TreePool.h), which makes
    // and takes apart trees a piece at a time.
    static auto& Payload(DataStore& store) noexcept { return store.payload_; }
};

}  // namespace Quorvex::Core::detail
