// Builds a tree, turns it into JSON text and back, prints parts of it, and shows what a type
// violation and a parse error carry.

#include <Quorvex/Core/JsonSequenceReader.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>

#include <boost/exception/get_error_info.hpp>

#include <iostream>

using namespace Quorvex::Core;

int main() {
    DataStore library;
    library["name"] = "ZelDataStore";
    library["version"] = 1;
    library["ratio"] = 0.75;
    library["tags"].Push("json");  // Push turns the new (empty object) member into an array
    library["tags"].Push("values");
    library["limits"]["maxDepth"] = JsonSerializer::MaxDepth;

    const std::string text = JsonSerializer::ToJson(library);
    std::cout << text << '\n';

    const DataStore copy = JsonSerializer::FromJson(text);
    std::cout << "round trip equal: " << (copy == library ? "yes" : "no") << '\n';
    std::cout << copy["name"].ToString() << ' ' << copy("version", 0) << ' '
              << copy("missing", std::string("(absent)")) << '\n';
    std::cout << "tags: " << copy["tags"] << '\n';  // any store prints as its JSON text
    std::cout << JsonSerializer::ToJson(copy["limits"], 2) << '\n';  // indented by 2 spaces

    // In-place edits through ToObject, and questions that need no exact kind.
    DataStore edited = copy;
    for (auto& [key, value] : edited.ToObject())
        if (value.GetType() == DataStore::Type::Int) value = value.ToInt() + 1;
    std::cout << edited.Size() << " members, " << (edited.Contains("tags") ? "with" : "without")
              << " tags, version " << edited["version"].ToNumber() << '\n';

    try {
        std::cout << copy["ratio"].ToInt() << '\n';  // a double is not an integer
    } catch (const DataStoreReadTypeViolation& error) {
        const DataStore::Type held = *boost::get_error_info<StoreTypeInfo>(error);
        const DataStore::Type wanted = *boost::get_error_info<RequestedTypeInfo>(error);
        std::cout << *boost::get_error_info<Quorvex::DescriptionInfo>(error) << " in "
                  << *boost::get_error_info<boost::throw_function>(error)
                  << ": the store holds kind " << static_cast<int>(held) << ", the read wants kind "
                  << static_cast<int>(wanted) << '\n';
        // Where it was thrown; Quorvex::CallStackInfo holds the whole call stack as text.
        std::cout << "thrown at " << *boost::get_error_info<boost::throw_file>(error) << ':'
                  << *boost::get_error_info<boost::throw_line>(error) << '\n';
    }

    // Serialize and Deserialize take streams: MemoryInput, StringOutput, FileInput, FileOutput
    // or your own (see the README). A refused text says where and why.
    const boost::intrusive_ptr<MemoryInput> bad(new MemoryInput("{\"a\": 1,\n \"b\" 2}"));
    try {
        JsonSerializer::Deserialize(bad);
    } catch (const JsonException& error) {
        std::cout << *boost::get_error_info<JsonException::ParseErrorInfo>(error) << " at line "
                  << *boost::get_error_info<JsonException::ErrorLineInfo>(error) << ", column "
                  << *boost::get_error_info<JsonException::ErrorColumnInfo>(error) << " (offset "
                  << *boost::get_error_info<JsonException::ErrorOffsetInfo>(error) << "): "
                  << *boost::get_error_info<JsonException::ErrorReasonInfo>(error) << '\n';
    }

    // A stream of documents, such as JSON Lines: one Next per document, and SkipLine to go on
    // with the next line after a refused one.
    JsonSequenceReader records(
        boost::intrusive_ptr<MemoryInput>(new MemoryInput("{\"n\": 1}\n{\"n\": }\n{\"n\": 3}\n")));
    for (DataStore record;;) {
        try {
            if (!records.Next(record)) break;
            std::cout << "line " << records.Line() << ": n = " << record("n", 0) << '\n';
        } catch (const JsonException& error) {
            std::cout << "line " << records.Line() << ": "
                      << *boost::get_error_info<JsonException::ErrorReasonInfo>(error) << '\n';
            records.SkipLine();
        }
    }
}
