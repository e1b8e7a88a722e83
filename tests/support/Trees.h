#pragma once

// Short forms for building trees in tests.

#include <Quorvex/Core/DataStore.h>

namespace zeltest {

using Members = Quorvex::Core::DataStore::ObjectMap;
using Elements = Quorvex::Core::DataStore::ArrayVector;

inline Quorvex::Core::DataStore Obj(Members members = {}) {
    return Quorvex::Core::DataStore(members);
}
inline Quorvex::Core::DataStore Arr(Elements elements = {}) {
    return Quorvex::Core::DataStore(elements);
}

// `levels` arrays, each the only element of the one around it: [[[...]]].
inline Quorvex::Core::DataStore NestedArrays(int levels) {
    Quorvex::Core::DataStore root(Quorvex::Core::DataStore::Type::Array);
    Quorvex::Core::DataStore* innermost = &root;
    for (int level = 1; level < levels; ++level)
        innermost =
            &innermost->Push(Quorvex::Core::DataStore(Quorvex::Core::DataStore::Type::Array));
    return root;
}

// `levels` objects, each the only member "a" of the one around it: {"a":{"a":{...}}}.
inline Quorvex::Core::DataStore NestedObjects(int levels) {
    Quorvex::Core::DataStore root;
    Quorvex::Core::DataStore* innermost = &root;
    for (int level = 1; level < levels; ++level)
        innermost = &innermost->Insert("a", Quorvex::Core::DataStore());
    return root;
}

}  // namespace zeltest
