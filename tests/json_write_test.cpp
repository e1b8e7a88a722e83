#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/StringOutput.h>

#include "JsonErrorInfo.h"
#include "TestStreams.h"
#include "Trees.h"

#include <gtest/gtest.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Quorvex::Core::DataStore;
using Quorvex::Core::IDataOutput;
using Quorvex::Core::JsonSerializer;
using zeltest::Arr;
using zeltest::CountingOutput;
using zeltest::Make;
using zeltest::Obj;

// A string of 2^32 bytes would cost 4 GiB, and a copy of it 4 GiB more. Allocations that large
// are mapped instead onto one small shared window, again and again: contents of a single repeated
// byte survive that, and the serializer only has to look at the length to refuse them.
namespace {

constexpr std::size_t kHugeAllocation = std::size_t{1} << 32;
constexpr std::size_t kWindow = std::size_t{64} << 20;

struct AliasedRegion {
    void* address = nullptr;
    std::size_t length = 0;
};
std::mutex aliasedMutex;
AliasedRegion aliased[8];

void* MapAliased(std::size_t size) {
    const std::size_t length = (size + kWindow - 1) / kWindow * kWindow;
    const int fd = memfd_create("zeltest-huge", 0);
    if (fd < 0 || ftruncate(fd, kWindow) != 0) throw std::bad_alloc();
    void* base =
        mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    for (std::size_t offset = 0; offset < length; offset += kWindow) {
        if (mmap(static_cast<char*>(base) + offset, kWindow, PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED)
            throw std::bad_alloc();
    }
    close(fd);
    std::lock_guard<std::mutex> lock(aliasedMutex);
    for (AliasedRegion& region : aliased) {
        if (region.address == nullptr) {
            region = {base, length};
            return base;
        }
    }
    throw std::bad_alloc();
}

bool UnmapAliased(void* address) {
    std::lock_guard<std::mutex> lock(aliasedMutex);
    for (AliasedRegion& region : aliased) {
        if (region.address == address) {
            munmap(address, region.length);
            region = {};
            return true;
        }
    }
    return false;
}

}  // namespace

void* operator new(std::size_t size) {
    if (size >= kHugeAllocation) return MapAliased(size);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    if (memory != nullptr && !UnmapAliased(memory)) std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    operator delete(memory);
}

namespace {

TEST(JsonWriteStream, EveryByteIsOneWriteCall) {
    auto output = Make<CountingOutput>();
    JsonSerializer::Serialize(Obj({{"a", DataStore(1)}}), output);
    EXPECT_EQ(output->text, R"({"a":1})");
    EXPECT_EQ(output->writes, 7u);
    EXPECT_EQ(output->multiByteWrites, 0u);
}

TEST(JsonWriteStream, FailureOnThirdBytePassesThroughAndReleasesTheStream) {
    auto output = Make<CountingOutput>();
    output->FailAtByte(2);
    const long before = output->GetRefCount();
    try {
        JsonSerializer::Serialize(Obj({{"a", DataStore(1)}}), output);
        FAIL() << "the stream's exception was lost";
    } catch (const zeltest::StreamFailure& failure) {
        EXPECT_EQ(failure.byte, 2u);
    }
    EXPECT_EQ(output->text, "{\"");
    EXPECT_EQ(output->GetRefCount(), before);
}

// Records how many references the stream has while the serializer writes to it.
class RefCountProbe final : public IDataOutput {
public:
    void Write(const void*, std::size_t) override { seen.push_back(GetRefCount()); }
    std::vector<long> seen;
};

TEST(JsonWriteStream, HoldsOneReferenceOfItsOwnDuringTheCall) {
    auto* probe = new RefCountProbe;
    const boost::intrusive_ptr<IDataOutput> output(probe);
    JsonSerializer::Serialize(Arr(), output);
    EXPECT_EQ(probe->seen, (std::vector<long>{2, 2}));
    EXPECT_EQ(probe->GetRefCount(), 1);
}

// Records the heap in use as each byte arrives: the writer allocates what it needs (its nesting
// stack among it, which RapidJSON takes from malloc) before the first byte, so an allocation that
// fails can never leave half a document.
class HeapWatchingOutput final : public IDataOutput {
public:
    explicit HeapWatchingOutput(std::size_t capacity) { text.reserve(capacity); }
    void Write(const void* data, std::size_t size) override {
        const std::size_t inUse = mallinfo2().uordblks;
        if (text.empty()) atFirstByte = inUse;
        if (inUse != atFirstByte) ++changes;
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
    std::size_t atFirstByte = 0;
    std::size_t changes = 0;
};

TEST(JsonWriteStream, NothingAllocatesOnceTheFirstByteIsOut) {
    const DataStore tree = Obj({{"a", DataStore(1)}, {"deep", zeltest::NestedArrays(100)}});
    const std::function<void(const boost::intrusive_ptr<IDataOutput>&)> layouts[] = {
        [&](const auto& output) { JsonSerializer::Serialize(tree, output); },
        [&](const auto& output) { JsonSerializer::Serialize(tree, output, 1); },
    };
    for (const auto& serialize : layouts) {
        const auto output = Make<HeapWatchingOutput>(std::size_t{1} << 16);
        serialize(output);
        EXPECT_GT(output->text.size(), 200u);
        EXPECT_EQ(output->changes, 0u);
    }
}

// A caller's buffered stream whose window of `window` bytes is followed by bytes that nothing may
// write, checked at every hand-over and at the end.
class GuardedOutput final : public Quorvex::Core::BufferedOutput {
public:
    explicit GuardedOutput(std::size_t window)
        : buffer_(window + kGuard, kUntouched), window_(window) {
        SetWindow(buffer_.data(), buffer_.data() + window_);
    }
    std::string Text() const { return text_ + std::string(buffer_.data(), Filled()); }
    bool GuardIntact() const {
        return guardIntact_ &&
               std::string(buffer_.data() + window_, kGuard) == std::string(kGuard, kUntouched);
    }

private:
    void Overflow(const void* data, std::size_t size) override {
        guardIntact_ = GuardIntact();
        text_.append(buffer_.data(), Filled());
        text_.append(static_cast<const char*>(data), size);
        SetWindow(buffer_.data(), buffer_.data() + window_);
    }
    std::size_t Filled() const { return static_cast<std::size_t>(Next() - buffer_.data()); }

    static constexpr std::size_t kGuard = 64;
    static constexpr char kUntouched = '\x5A';
    std::vector<char> buffer_;
    std::size_t window_;
    std::string text_;
    bool guardIntact_ = true;
};

// The writer fills a buffered stream's window in place, a piece at a time, when the piece's
// longest text fits: at every window size and so every place a piece can meet the window's end,
// it writes nothing past the end and the same bytes as the one-byte path.
TEST(JsonWriteStream, PiecesFilledInPlaceStayInsideTheWindow) {
    DataStore tree(DataStore::Type::Array);
    for (std::size_t length = 0; length <= 20; ++length) {
        tree.Push(DataStore(std::string(length, 'p')));
        tree.Push(DataStore(std::string(length, '\x01')));
        tree.Push(Obj({{std::string(length, 'k'), DataStore(-1234567890123LL)}}));
        tree.Push(DataStore(std::numeric_limits<long long>::min() / (length + 1)));
        tree.Push(DataStore(-1.2345678901234567e-300 * static_cast<double>(length)));
    }
    auto counting = Make<CountingOutput>();
    JsonSerializer::Serialize(tree, counting);
    for (std::size_t window = 1; window <= 130; ++window) {
        auto guarded = Make<GuardedOutput>(window);
        JsonSerializer::Serialize(tree, guarded);
        EXPECT_TRUE(guarded->GuardIntact()) << window;
        EXPECT_EQ(guarded->Text(), counting->text) << window;
    }
}

TEST(JsonWriteStream, NullStreamIsInvalidArgument) {
    EXPECT_THROW(JsonSerializer::Serialize(Obj(), nullptr), std::invalid_argument);
}

struct TextCase {
    const char* name;
    DataStore tree;
    std::string text;
};

TEST(JsonWriteFormat, CompactWithKeysInByteOrder) {
    DataStore insertedOutOfOrder;
    insertedOutOfOrder.Insert("b", DataStore(1));
    insertedOutOfOrder.Insert("a", DataStore(2));
    insertedOutOfOrder.Insert("c", DataStore(3));
    const TextCase cases[] = {
        {"empty object", Obj(), "{}"},
        {"empty array", Arr(), "[]"},
        {"members sorted", Obj({{"b", DataStore(true)}, {"a", DataStore(1)}}),
         R"({"a":1,"b":true})"},
        {"insertion order ignored", insertedOutOfOrder, R"({"a":2,"b":1,"c":3})"},
        // Unsigned byte order: 0xC3 sorts after 'z', the empty key first, a prefix first.
        {"byte order",
         Obj({{"z", DataStore(1)},
              {"\xC3\xA9", DataStore(2)},
              {"aa", DataStore(3)},
              {"a", DataStore(4)},
              {"B", DataStore(5)},
              {"", DataStore(6)}}),
         "{\"\":6,\"B\":5,\"a\":4,\"aa\":3,\"z\":1,\"\xC3\xA9\":2}"},
        {"mixed array", Arr({DataStore(1), DataStore(2.5), DataStore("x")}), R"([1,2.5,"x"])"},
        {"nested", Obj({{"a", Arr({Obj({{"b", Arr()}}), DataStore(false)})}, {"c", Obj()}}),
         R"({"a":[{"b":[]},false],"c":{}})"},
        {"integer extremes",
         Arr({DataStore(0), DataStore(-1), DataStore(std::numeric_limits<long long>::min()),
              DataStore(std::numeric_limits<long long>::max())}),
         "[0,-1,-9223372036854775808,9223372036854775807]"},
        {"NUL in a value", Arr({DataStore(std::string("a\0b", 3))}), R"(["a\u0000b"])"},
        // Keys keep every byte, so these two stay distinct members.
        {"NUL in a key", Obj({{std::string("a\0b", 3), DataStore(1)}, {"a", DataStore(2)}}),
         R"({"a":2,"a\u0000b":1})"},
        {"escaped key", Obj({{"\"\n", DataStore(true)}}), R"({"\"\n":true})"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(JsonSerializer::ToJson(c.tree), c.text) << c.name;
}

// The writer fetches members a few ahead off the list that the check made of them; the list
// ends where the last member's fetch does. Every count up to a few times the fetch distance, so
// that whatever the list's growth, one of them puts a fetch past the end just outside its
// memory, where AddressSanitizer sees it.
TEST(JsonWriteFormat, ObjectsOfEveryMemberCountUpToFortyKeepTheirOrder) {
    for (int count = 0; count <= 40; ++count) {
        DataStore object;
        std::string members;
        for (int i = 0; i < count; ++i) {
            const std::string key = (i < 10 ? "k0" : "k") + std::to_string(i);
            object[key] = i;
            members += (i == 0 ? "\"" : ",\"") + key + "\":" + std::to_string(i);
        }
        EXPECT_EQ(JsonSerializer::ToJson(object), "{" + members + "}") << count << " members";
        // Behind a member of its own, which the list holds first.
        const DataStore outer = Obj({{"o", object}});
        EXPECT_EQ(JsonSerializer::ToJson(outer), "{\"o\":{" + members + "}}")
            << count << " members";
    }
}

TEST(JsonWriteFormat, DoubleLayout) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {0.5, "0.5"},
        {1.0 / 3, "0.3333333333333333"},
        {0.00001, "0.00001"},
        {0.000001, "0.000001"},
        {0.000001234, "0.000001234"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e20, "100000000000000000000.0"},
        {123456789012345680000.0, "123456789012345680000.0"},
        {1e21, "1e21"},
        {1.5e300, "1.5e300"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {-1e-300, "-1e-300"},
        {DBL_MAX, "1.7976931348623157e308"},
        {DBL_MIN, "2.2250738585072014e-308"},
        {4.9406564584124654e-324, "5e-324"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonSerializer::ToJson(Arr({DataStore(c.value)})),
                  "[" + std::string(c.text) + "]")
            << c.text;
}

// RapidJSON's digits, which files and peers hold: each reads back as the same double, but is not
// always the shortest text that does, nor the nearest.
TEST(JsonWriteFormat, DoublesRoundTripThoughNotAlwaysInTheShortestForm) {
    const DataStore tree = Arr({DataStore(1e23), DataStore(0.30000000000000004)});
    const std::string text = JsonSerializer::ToJson(tree);
    EXPECT_EQ(text, "[9.999999999999999e22,0.30000000000000007]");
    const DataStore back = JsonSerializer::FromJson(text);
    EXPECT_EQ(back[0].ToDouble(), 1e23);
    EXPECT_EQ(back[1].ToDouble(), 0.30000000000000004);
}

TEST(JsonWriteFormat, EscapeTable) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"\b", R"(\b)"},
        {"\t", R"(\t)"},
        {"\n", R"(\n)"},
        {"\f", R"(\f)"},
        {"\r", R"(\r)"},
        {std::string(1, '\0'), R"(\u0000)"},
        {"\x01", R"(\u0001)"},
        {"\x0B", R"(\u000B)"},
        {"\x1A", R"(\u001A)"},
        {"\x1F", R"(\u001F)"},
        {"/", "/"},
        {"\x7F", "\x7F"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xFF", "\xFF"},  // not UTF-8, copied all the same
        {"\"\\\t\x01\xC3\xA9", R"(\"\\\t\u0001)"
                               "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonSerializer::ToJson(Arr({DataStore(c.bytes)})), "[\"" + c.text + "\"]")
            << c.text;
        EXPECT_EQ(JsonSerializer::ToJson(Obj({{c.bytes, DataStore(0)}})), "{\"" + c.text + "\":0}")
            << c.text;
    }

    // Every other byte is copied unchanged.
    std::string plain;
    for (int byte = 0x20; byte <= 0xFF; ++byte)
        if (byte != '"' && byte != '\\') plain += static_cast<char>(byte);
    EXPECT_EQ(JsonSerializer::ToJson(Arr({DataStore(plain)})), "[\"" + plain + "\"]");
}

// RapidJSON's Writer or PrettyWriter given the same events as the tree holds, members in key
// order.
template <class Writer>
void WriteWithRapidJson(const DataStore& store, Writer& out) {
    switch (store.GetType()) {
        case DataStore::Type::Object:
            out.StartObject();
            for (const auto& [key, value] : store.ToObject()) {
                out.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
                WriteWithRapidJson(value, out);
            }
            out.EndObject();
            break;
        case DataStore::Type::Array:
            out.StartArray();
            for (const DataStore& element : store.ToArray()) WriteWithRapidJson(element, out);
            out.EndArray();
            break;
        case DataStore::Type::Bool:
            out.Bool(store.ToBool());
            break;
        case DataStore::Type::Int:
            out.Int64(store.ToInt());
            break;
        case DataStore::Type::Double:
            out.Double(store.ToDouble());
            break;
        case DataStore::Type::String:
            out.String(store.ToString().data(),
                       static_cast<rapidjson::SizeType>(store.ToString().size()));
            break;
    }
}

// Random scalars of every kind: doubles of every magnitude, integers of every width, strings of
// arbitrary bytes.
class RandomValues {
public:
    explicit RandomValues(std::uint64_t seed) : random_(seed) {}

    std::uint64_t Next() { return random_(); }
    std::string Bytes(std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(random_() % 256);
        return text;
    }
    DataStore Scalar() {
        switch (random_() % 5) {
            case 0: {
                double value;
                do {
                    const std::uint64_t bits = random_();
                    std::memcpy(&value, &bits, sizeof value);
                } while (!std::isfinite(value));
                return DataStore(value);
            }
            case 1:
                return DataStore(static_cast<double>(static_cast<std::int64_t>(random_())) /
                                 static_cast<double>(1 + random_() % 100000));
            case 2:
                return DataStore(static_cast<long long>(random_() >> (random_() % 64)) *
                                 (random_() % 2 ? 1 : -1));
            case 3:
                return DataStore(random_() % 2 == 0);
            default:
                return DataStore(Bytes(random_() % 24));
        }
    }

private:
    std::mt19937_64 random_;
};

// The compact text is RapidJSON's, byte for byte: doubles of every magnitude (its Grisu2
// digits, its layout), integers of every width, strings and keys of arbitrary bytes.
TEST(JsonWriteFormat, SameBytesAsRapidJsonWriter) {
    RandomValues random(20261223);
    DataStore tree;
    for (int i = 0; i < 300; ++i) {
        DataStore row(DataStore::Type::Array);
        for (int j = 0; j < 8; ++j) row.Push(random.Scalar());
        row.Push(
            Obj({{random.Bytes(random.Next() % 8), random.Scalar()}, {random.Bytes(1), Arr()}}));
        tree.Insert(random.Bytes(1 + random.Next() % 12), std::move(row));
    }
    rapidjson::StringBuffer expected;
    rapidjson::Writer<rapidjson::StringBuffer> writer(expected);
    WriteWithRapidJson(tree, writer);
    EXPECT_EQ(JsonSerializer::ToJson(tree), std::string(expected.GetString(), expected.GetSize()));
}

// A random container up to `levels` deep: objects and arrays of 0 to 4 entries, empty ones
// included, mixed with scalars at every level.
DataStore RandomContainer(RandomValues& random, int levels) {
    const bool object = random.Next() % 2 == 0;
    DataStore container(object ? DataStore::Type::Object : DataStore::Type::Array);
    for (std::uint64_t n = random.Next() % 5; n != 0; --n) {
        DataStore value = levels > 1 && random.Next() % 3 == 0 ? RandomContainer(random, levels - 1)
                                                               : random.Scalar();
        if (object)
            container.Insert(random.Bytes(random.Next() % 6), std::move(value));
        else
            container.Push(std::move(value));
    }
    return container;
}

// The indented text is RapidJSON's PrettyWriter's, byte for byte, at every indent, for nested
// and empty objects and arrays at every depth.
TEST(JsonWriteFormat, SameBytesAsRapidJsonPrettyWriter) {
    RandomValues random(20261225);
    for (int i = 0; i < 200; ++i) {
        const DataStore tree = RandomContainer(random, 1 + i % 6);
        for (const unsigned indent : {0u, 1u, 2u, 4u, JsonSerializer::MaxIndent}) {
            rapidjson::StringBuffer expected;
            rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(expected);
            writer.SetIndent(' ', indent);
            WriteWithRapidJson(tree, writer);
            ASSERT_EQ(JsonSerializer::ToJson(tree, indent),
                      std::string(expected.GetString(), expected.GetSize()))
                << "tree " << i << ", indent " << indent;
        }
    }
}

// Strings are escaped a word at a time and end in a short word: every length up to past two
// words, with a byte to escape at each place among plain ASCII or bytes above 0x7F, as a value
// and as a key.
TEST(JsonWriteFormat, EscapesWhereverTheyFallInAString) {
    DataStore tree(DataStore::Type::Array);
    for (std::size_t length = 1; length <= 20; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const char escaped : {'"', '\\', '\x01', '\x1F', '\n'}) {
                for (const char plain : {'a', '\xC3', '\x7F'}) {
                    std::string text(length, plain);
                    text[at] = escaped;
                    tree.Push(DataStore(text));
                    tree.Push(Obj({{text, DataStore(0)}}));
                }
            }
        }
    }
    rapidjson::StringBuffer expected;
    rapidjson::Writer<rapidjson::StringBuffer> writer(expected);
    WriteWithRapidJson(tree, writer);
    EXPECT_EQ(JsonSerializer::ToJson(tree), std::string(expected.GetString(), expected.GetSize()));
}

// An object of `count` members, keys "m" and five digits, inserted in ascending, descending or
// random order, which gives the map a different shape each; `value(i)` is member i's value.
template <class Value>
DataStore LargeObject(int count, int order, Value value) {
    std::vector<int> indexes(count);
    for (int i = 0; i < count; ++i) indexes[i] = order == 1 ? count - 1 - i : i;
    if (order == 2) std::shuffle(indexes.begin(), indexes.end(), std::mt19937(count));
    DataStore object(DataStore::Type::Object);
    for (int i : indexes) {
        char key[8];
        std::snprintf(key, sizeof key, "m%05d", i);
        object.Insert(key, value(i));
    }
    return object;
}

// Large objects are listed in key order whatever their shape, members that hold objects large
// and small included, with the escapes and every kind of value.
TEST(JsonWriteFormat, LargeObjectsInKeyOrderWhateverTheirShape) {
    for (const int count : {4095, 4096, 4097, 30011}) {
        for (const int order : {0, 1, 2}) {
            const DataStore object = LargeObject(count, order, [&](int i) {
                switch (i % 6) {
                    case 0:
                        return DataStore(i * 1000003LL);
                    case 1:
                        return DataStore("v\"" + std::to_string(i) + "\n");
                    case 2:
                        return DataStore(i / 8.0);
                    case 3:
                        return DataStore(i % 4 == 1);
                    case 4:
                        return Obj({{"x", Arr({DataStore(i)})}});
                    default:
                        return i == 5 ? LargeObject(5000, 2, [](int j) { return DataStore(j); })
                                      : Arr();
                }
            });
            rapidjson::StringBuffer expected;
            rapidjson::Writer<rapidjson::StringBuffer> writer(expected);
            WriteWithRapidJson(object, writer);
            ASSERT_EQ(JsonSerializer::ToJson(object),
                      std::string(expected.GetString(), expected.GetSize()))
                << count << " members, order " << order;
        }
    }
}

// Integers at both ends of every digit count, and the two extremes, as RapidJSON writes them.
TEST(JsonWriteFormat, IntegersOfEveryDigitCount) {
    DataStore row(DataStore::Type::Array);
    row.Push(DataStore(0LL));
    row.Push(DataStore(std::numeric_limits<long long>::min()));
    row.Push(DataStore(std::numeric_limits<long long>::min() + 1));
    row.Push(DataStore(std::numeric_limits<long long>::max()));
    long long power = 1;
    for (int digits = 1; digits <= 19; ++digits) {
        for (long long value : {power - 1, power, power + 1, 2 * power - 1}) {
            row.Push(DataStore(value));
            row.Push(DataStore(-value));
        }
        if (digits < 19) power *= 10;
    }
    rapidjson::StringBuffer expected;
    rapidjson::Writer<rapidjson::StringBuffer> writer(expected);
    WriteWithRapidJson(row, writer);
    EXPECT_EQ(JsonSerializer::ToJson(row), std::string(expected.GetString(), expected.GetSize()));
}

struct RefusedTree {
    const char* name;
    DataStore tree;
    const char* error;
};

TEST(JsonWriteErrors, RefusedBeforeAnyByteIsWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const RefusedTree cases[] = {
        {"bool root", DataStore(true), "Root object has unsupported type"},
        {"int root", DataStore(1), "Root object has unsupported type"},
        {"double root", DataStore(1.5), "Root object has unsupported type"},
        {"string root", DataStore("x"), "Root object has unsupported type"},
        {"NaN member", Obj({{"a", DataStore(1)}, {"b", DataStore(nan)}}),
         "Unsupported double value"},
        {"infinity deep inside",
         Arr({DataStore("first"), Obj({{"x", Arr({DataStore(1.0), DataStore(inf)})}})}),
         "Unsupported double value"},
        {"negative infinity last", Arr({DataStore(1), DataStore(2), DataStore(-inf)}),
         "Unsupported double value"},
        {"arrays 1025 deep", zeltest::NestedArrays(1025), "Nesting too deep"},
        {"object over 1024 arrays", Obj({{"a", zeltest::NestedArrays(1024)}}), "Nesting too deep"},
        {"objects 1025 deep", zeltest::NestedObjects(1025), "Nesting too deep"},
        {"NaN near a large object's end",
         Arr({DataStore(1), LargeObject(9000, 2,
                                        [](int i) {
                                            return i == 8990 ? DataStore(std::nan(""))
                                                             : DataStore(i);
                                        })}),
         "Unsupported double value"},
    };
    for (const RefusedTree& c : cases) {
        auto output = Make<CountingOutput>();
        const long before = output->GetRefCount();
        const zeltest::JsonError error =
            zeltest::CaptureJsonError([&] { JsonSerializer::Serialize(c.tree, output); });
        EXPECT_EQ(error.parseError.value_or("<nothing raised>"), c.error) << c.name;
        EXPECT_EQ(error.function, "Serialize") << c.name;  // each refusal, not only the root's
        EXPECT_EQ(output->writes, 0u) << c.name;
        EXPECT_EQ(output->GetRefCount(), before) << c.name;

        // A string is written as it is checked, and taken back to what it held, in both layouts.
        for (const int indent : {-1, 2}) {
            auto text = Make<Quorvex::Core::StringOutput>();
            text->Write("kept", 4);
            const zeltest::JsonError taken = zeltest::CaptureJsonError([&] {
                if (indent < 0)
                    JsonSerializer::Serialize(c.tree, text);
                else
                    JsonSerializer::Serialize(c.tree, text, static_cast<unsigned>(indent));
            });
            EXPECT_EQ(taken.parseError.value_or("<nothing raised>"), c.error) << c.name;
            EXPECT_EQ(taken.function, "Serialize") << c.name;
            EXPECT_EQ(text->GetString(), "kept") << c.name << ", indent " << indent;
            EXPECT_EQ(text->GetRefCount(), before) << c.name;
        }
    }
}

// A tree with several faults is refused for the first one in writing order, in objects and
// arrays alike.
TEST(JsonWriteErrors, FirstFaultInWritingOrderIsTheRefusal) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        DataStore tree;
        const char* error;
    } cases[] = {
        {Obj({{"a", Arr({DataStore(nan)})}, {"b", zeltest::NestedArrays(1025)}}),
         "Unsupported double value"},
        {Obj({{"a", zeltest::NestedArrays(1025)}, {"b", Arr({DataStore(nan)})}}),
         "Nesting too deep"},
        {Arr({Arr({DataStore(nan)}), zeltest::NestedArrays(1025)}), "Unsupported double value"},
        {Arr({zeltest::NestedArrays(1025), Arr({DataStore(nan)})}), "Nesting too deep"},
        // Large objects, whose members are gathered before they are checked.
        {LargeObject(9000, 2,
                     [&](int i) {
                         return i == 100    ? zeltest::NestedArrays(1025)
                                : i == 8000 ? DataStore(nan)
                                            : DataStore(i);
                     }),
         "Nesting too deep"},
        {LargeObject(9000, 2,
                     [&](int i) {
                         return i == 8000  ? zeltest::NestedArrays(1025)
                                : i == 100 ? DataStore(nan)
                                           : DataStore(i);
                     }),
         "Unsupported double value"},
    };
    for (const auto& c : cases) {
        // Checked as it is written (a string) and checked before (any other stream).
        const zeltest::JsonError error =
            zeltest::CaptureJsonError([&] { JsonSerializer::ToJson(c.tree); });
        EXPECT_EQ(error.parseError.value_or("<nothing raised>"), c.error) << c.tree;
        const zeltest::JsonError before = zeltest::CaptureJsonError(
            [&] { JsonSerializer::Serialize(c.tree, Make<CountingOutput>()); });
        EXPECT_EQ(before.parseError.value_or("<nothing raised>"), c.error) << c.tree;
    }
}

TEST(JsonWriteErrors, CarryCallStackAndThrowLocation) {
    const zeltest::JsonError error =
        zeltest::CaptureJsonError([] { JsonSerializer::ToJson(DataStore(std::string("root"))); });
    ASSERT_TRUE(error.raised);
    EXPECT_EQ(error.parseError, "Root object has unsupported type");
    ASSERT_TRUE(error.callStack.has_value());
    EXPECT_FALSE(error.callStack->empty());
    EXPECT_FALSE(error.description.has_value());
    EXPECT_EQ(error.function, "Serialize");
    EXPECT_EQ(error.file, "JsonSerializer.cpp");
    EXPECT_GT(error.line, 0);
    EXPECT_GT(error.column, 0);

    // The same exception is visible through every base a caller may catch.
    EXPECT_THROW(JsonSerializer::ToJson(DataStore(1)), Quorvex::Core::CoreException);
    EXPECT_THROW(JsonSerializer::ToJson(DataStore(1)), Quorvex::Exception);
    EXPECT_THROW(JsonSerializer::ToJson(DataStore(1)), std::exception);
    EXPECT_THROW(JsonSerializer::ToJson(DataStore(1)), boost::exception);
}

TEST(JsonWriteErrors, DepthLimitIsInclusive) {
    DataStore deepest = zeltest::NestedArrays(1024);
    EXPECT_EQ(JsonSerializer::ToJson(deepest), std::string(1024, '[') + std::string(1024, ']'));
    // Scalars are not levels: they may sit inside the deepest container.
    DataStore* innermost = &deepest;
    while (!innermost->IsEmpty()) innermost = &(*innermost)[0];
    innermost->Push(DataStore(1));
    innermost->Push(DataStore("s"));
    EXPECT_EQ(JsonSerializer::ToJson(deepest),
              std::string(1024, '[') + "1,\"s\"" + std::string(1024, ']'));
    EXPECT_EQ(JsonSerializer::ToJson(Obj({{"a", zeltest::NestedArrays(1023)}})),
              "{\"a\":" + std::string(1023, '[') + std::string(1023, ']') + "}");
}

TEST(JsonWriteErrors, LengthsPastThirtyTwoBitsAreRefused) {
    // The shortest string and key that the reader, counting a terminating zero in 32 bits, cannot
    // read back. One tree at a time, each built from a temporary: 4 GiB apiece.
    const std::size_t tooLong = (std::size_t{1} << 32) - 1;
    const std::function<DataStore()> trees[] = {
        [&] {
            DataStore tree(DataStore::Type::Array);
            tree.Push(DataStore("before"));
            tree.Push(DataStore(std::string(tooLong, 'x')));
            return tree;
        },
        [&] {
            DataStore tree;
            tree.Insert(std::string(tooLong, 'x'), DataStore(1));
            return tree;
        },
    };
    for (const auto& make : trees) {
        const DataStore tree = make();
        auto output = Make<CountingOutput>();
        const zeltest::JsonError error =
            zeltest::CaptureJsonError([&] { JsonSerializer::Serialize(tree, output); });
        EXPECT_EQ(error.parseError.value_or("<nothing raised>"), "Value too large");
        EXPECT_EQ(error.function, "Serialize");
        EXPECT_EQ(output->writes, 0u);
        auto text = Make<Quorvex::Core::StringOutput>();
        const zeltest::JsonError taken =
            zeltest::CaptureJsonError([&] { JsonSerializer::Serialize(tree, text); });
        EXPECT_EQ(taken.parseError.value_or("<nothing raised>"), "Value too large");
        EXPECT_EQ(text->GetString(), "");
    }
}

}  // namespace
