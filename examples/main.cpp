// Builds a tree, writes it as JSON, reads it back, and shows what a type violation and a parse
// error carry.

#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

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

    const boost::intrusive_ptr<StringOutput> output(new StringOutput);
    JsonSerializer::Serialize(library, output);
    std::cout << output->GetString() << '\n';

    const boost::intrusive_ptr<MemoryInput> input(new MemoryInput(output->GetString()));
    const DataStore copy = JsonSerializer::Deserialize(input);
    std::cout << "round trip equal: " << (copy == library ? "yes" : "no") << '\n';
    std::cout << copy["name"].ToString() << ' ' << copy("version", 0) << ' '
              << copy("missing", std::string("(absent)")) << '\n';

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

    // The reader stops one byte past the offending one, so the stream's position locates it.
    const boost::intrusive_ptr<MemoryInput> bad(new MemoryInput("{\"a\" 1}"));
    try {
        JsonSerializer::Deserialize(bad);
    } catch (const JsonException& error) {
        std::cout << *boost::get_error_info<JsonException::ParseErrorInfo>(error) << " at offset "
                  << bad->GetPosition() - 1 << '\n';
    }
}
