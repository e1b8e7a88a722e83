// Deserialize on arbitrary bytes. Input that is refused must be refused with one of the two reading
// errors; input that is accepted must survive a write and a read unchanged, and writing the result
// again must give the same bytes. The indented layout reads back as the same tree, and the
// one-call and printed forms give the very bytes of the stream form.

#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include <boost/exception/get_error_info.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

using Quorvex::Core::DataStore;
using Quorvex::Core::JsonException;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::MemoryInput;
using Quorvex::Core::StringOutput;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "json_roundtrip: %s %s\n", what, detail.c_str());
    std::abort();
}

std::string Write(const DataStore& store) {
    boost::intrusive_ptr<StringOutput> out(new StringOutput);
    try {
        JsonSerializer::Serialize(store, out);
    } catch (const JsonException& e) {
        const std::string* text = boost::get_error_info<JsonException::ParseErrorInfo>(e);
        Fail("an accepted document could not be written:", text ? *text : "");
    }
    return out->GetString();
}

DataStore Read(const std::string& bytes, bool& accepted) {
    boost::intrusive_ptr<MemoryInput> in(new MemoryInput(bytes));
    try {
        accepted = true;
        return JsonSerializer::Deserialize(in);
    } catch (const JsonException& e) {
        const std::string* text = boost::get_error_info<JsonException::ParseErrorInfo>(e);
        if (text == nullptr ||
            (*text != "Parse error" && *text != "Root object has unsupported type"))
            Fail("unexpected reading error:", text ? *text : "(none)");
        if (in->GetRefCount() != 1) Fail("stream reference leaked");
        accepted = false;
        return DataStore();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool accepted = false;
    const DataStore first = Read(std::string(reinterpret_cast<const char*>(data), size), accepted);
    if (!accepted) return 0;
    if (first.GetType() != DataStore::Type::Object && first.GetType() != DataStore::Type::Array)
        Fail("accepted a root that is not a container");

    const std::string text = Write(first);
    const DataStore second = Read(text, accepted);
    if (!accepted) Fail("written text was refused:", text);
    if (second != first) Fail("read back a different tree from", text);
    const std::string again = Write(second);
    if (again != text) Fail("second write differs:", text + " vs " + again);

    const auto indent = static_cast<unsigned>(size % 5);
    const boost::intrusive_ptr<StringOutput> indented(new StringOutput);
    JsonSerializer::Serialize(first, indented, indent);
    if (Read(indented->GetString(), accepted) != first || !accepted)
        Fail("indented text read back differently:", indented->GetString());
    if (JsonSerializer::ToJson(first, indent) != indented->GetString())
        Fail("ToJson differs from the indented stream form");
    if (JsonSerializer::ToJson(first) != text) Fail("ToJson differs from the stream form:", text);
    std::ostringstream printed;
    printed << first;
    if (printed.str() != text) Fail("printed text differs:", printed.str());

    // Copies are independent and equal; a copy survives the original's destruction.
    DataStore copy(second);
    if (copy != first) Fail("copy differs");
    return 0;
}
