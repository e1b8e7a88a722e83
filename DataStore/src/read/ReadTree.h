#pragma once

#include <Quorvex/Core/DataStore.h>

#include "ReaderHooks.h"  // first: see the order it states
#include "Refusal.h"
#include "TextPosition.h"
#include "TreeBuilder.h"
#include "TreePool.h"

#include <rapidjson/reader.h>

namespace Quorvex::Core {
namespace {

// What follows a document.
enum class After {
    End,   // only whitespace up to the end of the input: a whole text
    More,  // anything: the reader stops right after the document, looking at the byte behind it
};

// Parses one document from `adapter` into `result`, an empty store, through `builder`, which was
// made on `adapter`; the refusal when it is refused. `container` tells whether the root was an
// object or an array. Offsets count from where the adapter began and lines from where `lines`
// began.
template <class Source>
Refusal ReadDocument(DataInputAdapter<Source>& adapter, const LineCounting& lines, After after,
                     JsonToDataStore& builder, DataStore& result, bool& container) {
    builder.Begin(result);
    StackAllocator allocator;
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, StackAllocator> reader(
        &allocator);
    Refusal refusal;
    try {
        rapidjson::ParseResult parsed = reader.Parse<kStandardJsonOwnNumbers>(adapter, builder);
        if (!parsed.IsError() && after == After::End) {
            SkipWhitespace(adapter);
            if (adapter.Peek() != '\0')
                parsed.Set(rapidjson::kParseErrorDocumentRootNotSingular, adapter.Tell());
        }
        if (parsed.Code() == rapidjson::kParseErrorTermination)
            refusal = builder.GetRefusal();
        else if (parsed.IsError())
            refusal = SyntaxError(parsed, adapter, adapter.Peek() == '\0');
    } catch (const detail::NumberTooLong& tooLong) {
        // The number was read on a copy of the adapter, which the throw left behind.
        refusal = {kTooLarge, kTooLargeReason, tooLong.offset};
        refusal.placeLost = true;
    }
    container = builder.RootIsContainer();
    if (refusal.error == nullptr) builder.EndedWell();
    if (refusal.error != nullptr) {
        const TextPlace place = lines.Place(refusal.offset);
        refusal.line = place.line;
        refusal.column = place.column;
    }
    return refusal;
}

// Parses the whole text of `source`, from where it stands, into `result`.
template <class Source>
Refusal ReadTree(Source& source, DataStore& result, bool& container) {
    const LineCounting lines;
    DataInputAdapter<Source> adapter(source);
    detail::TreePool pool;  // empty: every piece comes from the heap
    JsonToDataStore builder(adapter, pool);
    return ReadDocument(adapter, lines, After::End, builder, result, container);
}

}  // namespace
}  // namespace Quorvex::Core
