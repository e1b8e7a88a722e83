// Reads a configuration file into a described struct in one call; a value it refuses is reported
// as FILE:LINE:COLUMN: POINTER: DESCRIPTION.

#include <Quorvex/Core/DataStoreConvert.h>
#include <Quorvex/Core/JsonSerializer.h>

#include <boost/describe.hpp>
#include <boost/exception/get_error_info.hpp>

#include <fstream>
#include <iostream>
#include <iterator>

using namespace Quorvex::Core;

enum class Mode { Fast, Safe };
BOOST_DESCRIBE_ENUM(Mode, Fast, Safe)

struct Server {
    std::string host;
    int port = 0;
    std::optional<std::string> name;  // may be absent (or null)
};
BOOST_DESCRIBE_STRUCT(Server, (), (host, port, name))

struct Config {
    std::vector<Server> servers;
    Mode mode = Mode::Fast;
    std::optional<unsigned> timeout;
};
BOOST_DESCRIBE_STRUCT(Config, (), (servers, mode, timeout))

const char* KindName(DataStore::Type kind) {
    const char* names[] = {"Object", "Array", "Bool", "Int", "Double", "String"};
    return names[static_cast<int>(kind)];
}

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        std::ifstream file(path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), {}};
        try {
            const Config config = FromStore<Config>(JsonSerializer::FromJson(text));
            std::cout << path << ": " << config.servers.size() << " servers, the first "
                      << config.servers[0].host << ':' << config.servers[0].port << ", timeout "
                      << config.timeout.value_or(10) << '\n';
        } catch (const DataStoreException& error) {
            const std::string& pointer = *boost::get_error_info<PointerInfo>(error);
            std::string what = *boost::get_error_info<Quorvex::DescriptionInfo>(error);
            if (const DataStore::Type* held = boost::get_error_info<StoreTypeInfo>(error))
                what = std::string("expected ") +
                       KindName(*boost::get_error_info<RequestedTypeInfo>(error)) + ", found " +
                       KindName(*held);
            // A missing member stands nowhere: name the place of the object that lacks it.
            std::string place = pointer;
            std::optional<TextPosition> at = JsonSerializer::Locate(text, place);
            while (!at) at = JsonSerializer::Locate(text, place.erase(place.rfind('/')));
            std::cerr << path << ':' << at->line << ':' << at->column << ": " << pointer << ": "
                      << what << '\n';
            status = 1;
        } catch (const JsonException& error) {
            std::cerr << path << ": "
                      << *boost::get_error_info<JsonException::ParseErrorInfo>(error) << '\n';
            status = 1;
        }
    }
    return status;
}
