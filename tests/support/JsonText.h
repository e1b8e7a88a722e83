/*
 * Builds small trees from braced lists and passes them through in-memory streams, so that ToJson
 * and FromJson go through the serializer's own stream calls in both directions.
 */
#pragma once

// Serialize to and Deserialize from plain strings, for tests that care about text, not streams.

#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include <boost/intrusive_ptr.hpp>

#include <string>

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
    // The root is already the first level, so the loop adds levels - 1 arrays: 3 gives [[[]]], and
    // 1 or less gives a lone [].
    for (int level = 1; level < levels; ++level)
        innermost =
            &innermost->Push(Quorvex::Core::DataStore(Quorvex::Core::DataStore::Type::Array));
    return root;
}

// An exception from Serialize passes straight to the caller, so text written before it is not
// returned.
inline std::string ToJson(const Quorvex::Core::DataStore& store) {
    boost::intrusive_ptr<Quorvex::Core::StringOutput> output(new Quorvex::Core::StringOutput);
    Quorvex::Core::JsonSerializer::Serialize(store, output);
    return output->GetString();
}

inline Quorvex::Core::DataStore FromJson(std::string text) {
    boost::intrusive_ptr<Quorvex::Core::MemoryInput> input(
        new Quorvex::Core::MemoryInput(std::move(text)));
    return Quorvex::Core::JsonSerializer::Deserialize(input);
}

}  // namespace zeltest
