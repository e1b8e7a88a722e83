#pragma once

#include <Quorvex/Core/DataStore.h>

#include "ReaderHooks.h"  // first: see the order it states
#include "Refusal.h"
#include "TextPosition.h"
#include "TreeBuilder.h"

#include <rapidjson/reader.h>

namespace Quorvex::Core {
namespace {

// Parses into `result`; the refusal when the text is refused. `container` tells whether the
// root was an object or an array.
template <class Source>
Refusal ReadTree(Source& source, DataStore& result, bool& container) {
    const LineCounting lines;
    DataInputAdapter<Source> adapter(source);
    JsonToDataStore builder(result, adapter);
    StackAllocator allocator;
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, StackAllocator> reader(
        &allocator);
    Refusal refusal;
    try {
        const rapidjson::ParseResult parsed =
            reader.Parse<kStandardJsonOwnNumbers>(adapter, builder);
        if (parsed.Code() == rapidjson::kParseErrorTermination)
            refusal = builder.GetRefusal();
        else if (parsed.IsError())
            refusal = SyntaxError(parsed, adapter, adapter.Peek() == '\0');
    } catch (const detail::NumberTooLong& tooLong) {
        refusal = {kTooLarge, kTooLargeReason, tooLong.offset};
    }
    container = builder.RootIsContainer();
    if (refusal.error != nullptr) {
        const TextPlace place = lines.Place(refusal.offset);
        refusal.line = place.line;
        refusal.column = place.column;
    }
    return refusal;
}

}  // namespace
}  // namespace Quorvex::Core
