#pragma once

#include <Quorvex/Core/DataStore.h>

#include "StoreAccess.h"

namespace Quorvex::Core::detail {

// True for an object or array with at least one child: the stores past which copying, teardown
// and comparison go deeper. Inline, as every container of a walked tree asks it.
inline bool HoldsChildren(const DataStore& store) noexcept {
    switch (store.GetType()) {
        case DataStore::Type::Object: {
            const DataStore::ObjectMap* members = StoreAccess::Members(store);
            return members != nullptr && !members->empty();
        }
        case DataStore::Type::Array: {
            const DataStore::ArrayVector* elements = StoreAccess::Elements(store);
            return elements != nullptr && !elements->empty();
        }
        default:
            return false;
    }
}

// True when `node` lies in the subtree under `root`, a container, `root` itself excluded: moving
// `root` into `node` would make a tree that holds itself. Walks the whole subtree, so only Debug
// builds ask; it allocates nothing within the recursion limit, and answers false when out of
// memory past it. Defined in Debug builds alone.
bool LiesInside(const DataStore& root, const DataStore* node) noexcept;

}  // namespace Quorvex::Core::detail
