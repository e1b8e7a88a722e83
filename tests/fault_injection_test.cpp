// Failures from outside: a stream that throws at each byte in turn, and memory that runs out at
// each allocation in turn. Every failure must reach the caller unchanged, leave the store as it
// was (or as Insert and Push promise), give back the stream reference and leak nothing. This
// binary replaces the global operator new, and malloc, calloc, realloc and free over glibc's own,
// to count and fail allocations. Under a sanitizer, which intercepts malloc itself, only operator
// new is replaced, and the cases that need a failing malloc or realloc are skipped.

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/JsonSequenceReader.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include "TestStreams.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ZEL_SANITIZED 1
#endif
#endif

namespace {

#ifdef ZEL_SANITIZED
constexpr bool kFailsMalloc = false;
#else
constexpr bool kFailsMalloc = true;
#endif

// 0: allocations succeed; n: the n-th allocation from now fails (once).
std::atomic<long> gFailCountdown{0};
// Blocks not yet given back.
std::atomic<long> gLive{0};
// Allocations made, failed ones included.
std::atomic<long> gAllocations{0};
// Failures that hit realloc of a block.
std::atomic<long> gFailedReallocs{0};

bool FailNow() {
    ++gAllocations;
    for (long n = gFailCountdown.load(); n > 0; n = gFailCountdown.load()) {
        if (gFailCountdown.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

// Counted here only when malloc is not; operator new then lands in it.
void* Allocate(std::size_t size) {
    if (!kFailsMalloc && FailNow()) throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    if (!kFailsMalloc) ++gLive;
    return block;
}

void Release(void* block) noexcept {
    if (block == nullptr) return;
    if (!kFailsMalloc) --gLive;
    std::free(block);
}

}  // namespace

#ifndef ZEL_SANITIZED
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) {
    if (FailNow()) return nullptr;
    void* block = __libc_malloc(size);
    if (block != nullptr) ++gLive;
    return block;
}
void* calloc(std::size_t count, std::size_t size) {
    if (FailNow()) return nullptr;
    void* block = __libc_calloc(count, size);
    if (block != nullptr) ++gLive;
    return block;
}
void free(void* block) {
    if (block == nullptr) return;
    --gLive;
    __libc_free(block);
}
void* realloc(void* block, std::size_t size) {
    if (block == nullptr) return malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    if (FailNow()) {
        ++gFailedReallocs;
        return nullptr;
    }
    return __libc_realloc(block, size);
}
}
#endif

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block) noexcept {
    Release(block);
}
void operator delete[](void* block) noexcept {
    Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Release(block);
}

namespace {

using Quorvex::Core::DataStore;
using Quorvex::Core::JsonSerializer;
using Type = DataStore::Type;
using zeltest::CountingInput;
using zeltest::CountingOutput;
using zeltest::Make;
using zeltest::StreamFailure;

// No operation here comes near this many allocations; reaching it means the loop never ends.
constexpr long kMaxAllocations = 100000;

// Runs `operation` with the n-th allocation from now failing. True when std::bad_alloc left it;
// false when it ran to the end, having made fewer than n allocations.
bool FailsAtAllocation(long n, const std::function<void()>& operation) {
    gFailCountdown = n;
    bool failed = false;
    try {
        operation();
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    const bool reached = gFailCountdown == 0;
    gFailCountdown = 0;
    EXPECT_EQ(failed, reached) << "an allocation failure was swallowed, or raised by another one";
    return failed;
}

DataStore Document() {
    DataStore doc;
    doc.Insert("name", DataStore("ZelDataStore, a name longer than the small-string buffer"));
    doc.Insert("size", DataStore(12));
    doc.Insert("ratio", DataStore(0.5));
    doc.Insert("ok", DataStore(true));
    DataStore& tags = doc["tags"];
    for (const char* tag : {"a", "b", "a tag that needs a heap block of its own"})
        tags.Push(DataStore(tag));
    DataStore& nested = doc["nested"]["deeper"];
    nested.Push(DataStore(1));
    nested.Push(DataStore(-2.25e-7));
    nested.Push(DataStore())["x"] = DataStore(std::string("a\"b\\c\x01", 6));
    // Longer than the reader's first stack block, which then grows.
    doc.Insert("text", DataStore(std::string(1000, 't')));
    return doc;
}

// `levels` deep, objects and arrays taking turns, with a scalar or two on every level.
DataStore DeepDocument(int levels) {
    DataStore root;
    DataStore* level = &root;
    for (int depth = 1; depth < levels; ++depth) {
        if (level->GetType() == Type::Object) {
            level->Insert("n", DataStore(depth));
            level = &level->Insert("next", DataStore(Type::Array));
        } else {
            level->Push(DataStore(depth * 0.25));
            level->Push(DataStore("level"));
            level = &level->Push(DataStore());
        }
    }
    return root;
}

// Notes the number of allocations made when the first byte arrives.
class FirstWriteProbe final : public Quorvex::Core::IDataOutput {
public:
    explicit FirstWriteProbe(std::size_t room) { text.reserve(room); }
    void Write(const void* data, std::size_t size) override {
        if (text.empty()) allocationsAtFirstWrite = gAllocations;
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
    long allocationsAtFirstWrite = -1;
};

// Counts the four operation lines without allocating, so that it disturbs no count.
class CountingSink : public google::LogSink {
public:
    using google::LogSink::send;
    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t length) override {
        const auto is = [&](const char* text) {
            return length == std::strlen(text) && std::memcmp(message, text, length) == 0;
        };
        if (is("Json writing...")) ++writing;
        if (is("Json writing done")) ++writingDone;
        if (is("Json reading...")) ++reading;
        if (is("Json reading done")) ++readingDone;
    }
    void Reset() { writing = writingDone = reading = readingDone = 0; }

    int writing = 0, writingDone = 0, reading = 0, readingDone = 0;
};

// The lines go to the sink only: no log file, nothing on standard error.
class QuietLogging : public ::testing::Environment {
    void SetUp() override {
        google::InitGoogleLogging("fault_injection_test");
        google::SetLogDestination(google::GLOG_INFO, "");
    }
};
const auto* const kQuietLogging = ::testing::AddGlobalTestEnvironment(new QuietLogging);

class StreamFailures : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = FLAGS_v;
        FLAGS_v = 30;
        google::AddLogSink(&sink);
    }
    void TearDown() override {
        google::RemoveLogSink(&sink);
        FLAGS_v = saved_;
    }

    CountingSink sink;

private:
    int saved_ = 0;
};

TEST_F(StreamFailures, WriteFailingAtEveryByte) {
    const DataStore doc = Document();
    auto reference = Make<CountingOutput>();
    JsonSerializer::Serialize(doc, reference);
    const std::string& text = reference->text;
    ASSERT_GT(text.size(), 100u);

    for (std::size_t byte = 0; byte < text.size(); ++byte) {
        auto output = Make<CountingOutput>();
        output->text.reserve(text.size());
        output->FailAtByte(byte);
        sink.Reset();
        const long live = gLive;
        try {
            JsonSerializer::Serialize(doc, output);
            ADD_FAILURE() << "no failure at byte " << byte;
        } catch (const StreamFailure& failure) {
            EXPECT_EQ(failure.byte, byte);
        }
        EXPECT_EQ(gLive, live) << byte;
        EXPECT_EQ(output->text, text.substr(0, byte));
        EXPECT_EQ(output->GetRefCount(), 1) << byte;
        EXPECT_EQ(sink.writing, 1) << byte;
        EXPECT_EQ(sink.writingDone, 1) << byte;
    }
}

TEST_F(StreamFailures, ReadFailingAtEveryByte) {
    auto reference = Make<CountingOutput>();
    JsonSerializer::Serialize(Document(), reference);
    const std::string text = " \n" + reference->text + " \t";

    for (std::size_t byte = 0; byte < text.size(); ++byte) {
        auto input = Make<CountingInput>(text);
        input->FailAtByte(byte);
        sink.Reset();
        const long live = gLive;
        try {
            JsonSerializer::Deserialize(input);
            ADD_FAILURE() << "no failure at byte " << byte;
        } catch (const StreamFailure& failure) {
            EXPECT_EQ(failure.byte, byte);
        }
        EXPECT_EQ(gLive, live) << byte;
        EXPECT_EQ(input->GetRefCount(), 1) << byte;
        EXPECT_EQ(sink.reading, 1) << byte;
        EXPECT_EQ(sink.readingDone, 1) << byte;
    }
}

// Insert and Push build a converted store's new container first, so a failure changes nothing,
// and the value is not moved from.
TEST(AllocationFailures, InsertAndPushLeaveStoreAndValueAsBefore) {
    const std::string longKey = "a key too long for the small-string buffer";
    DataStore fullArray(Type::Array);
    fullArray.Push(DataStore(1));
    while (fullArray.ToArray().size() < fullArray.ToArray().capacity())
        fullArray.Push(DataStore(2));  // the next Push must grow the storage
    struct Case {
        const char* name;
        DataStore store;
        std::function<void(DataStore&, DataStore&)> operation;
    };
    const Case cases[] = {
        {"Insert into an object", Document(),
         [&](DataStore& s, DataStore& v) { s.Insert(longKey, std::move(v)); }},
        {"Insert converting a string", DataStore("x"),
         [&](DataStore& s, DataStore& v) { s.Insert(longKey, std::move(v)); }},
        {"Insert converting an array", fullArray,
         [&](DataStore& s, DataStore& v) { s.Insert("k", std::move(v)); }},
        {"Push growing an array", fullArray,
         [](DataStore& s, DataStore& v) { s.Push(std::move(v)); }},
        {"Push converting an object", Document(),
         [](DataStore& s, DataStore& v) { s.Push(std::move(v)); }},
        {"Push converting an integer", DataStore(7),
         [](DataStore& s, DataStore& v) { s.Push(std::move(v)); }},
        {"subscript adding a member", Document(), [&](DataStore& s, DataStore&) { s[longKey]; }},
    };
    for (const Case& c : cases) {
        long n = 1;
        for (;; ++n) {
            ASSERT_LT(n, kMaxAllocations) << c.name;
            DataStore store = c.store;
            DataStore value = Document();
            const long live = gLive;
            if (!FailsAtAllocation(n, [&] { c.operation(store, value); })) break;
            EXPECT_EQ(store, c.store) << c.name << ", allocation " << n;
            EXPECT_EQ(value, Document()) << c.name << ", allocation " << n;
            EXPECT_EQ(gLive, live) << c.name << ", allocation " << n;
        }
        EXPECT_GT(n, 1) << c.name << ": made no allocation at all";
    }
}

TEST(AllocationFailures, CopyLeaksNothingAndAssignmentChangesNothing) {
    const DataStore doc = Document();
    for (long n = 1;; ++n) {
        ASSERT_LT(n, kMaxAllocations);
        const long live = gLive;
        if (!FailsAtAllocation(n, [&] { DataStore copy(doc); })) break;
        EXPECT_EQ(gLive, live) << "allocation " << n;
    }
    for (long n = 1;; ++n) {
        ASSERT_LT(n, kMaxAllocations);
        DataStore target(Type::Array);
        target.Push(DataStore("an old value with a heap block of its own"));
        const DataStore before = target;
        const long live = gLive;
        if (!FailsAtAllocation(n, [&] { target = doc; })) {
            EXPECT_EQ(target, doc);
            break;
        }
        EXPECT_EQ(target, before) << "allocation " << n;
        EXPECT_EQ(gLive, live) << "allocation " << n;
    }
}

// A shallow tree is copied block for block, however many copies came before: the levels counted
// on the way down are given back on the way up, so no work list is ever started for it. On a
// thread of its own, whose count starts at zero whatever the tests before copied.
TEST(Allocations, ShallowCopiesTakeNoWorkListHoweverManyCameBefore) {
    const DataStore doc = Document();
    auto allocationsOfOneCopy = [&] {
        const long before = gAllocations;
        DataStore copy(doc);
        return gAllocations - before;
    };
    long first = 0, last = 0;
    std::thread([&] {
        first = allocationsOfOneCopy();
        for (int i = 0; i < 1000; ++i) DataStore copy(doc);
        last = allocationsOfOneCopy();
    }).join();
    EXPECT_EQ(last, first);
}

// Past the recursion limit the copy goes on from a work list, leaving children to be filled in
// later: a failure there, the list's own growth included, must free the half-built copy. (The
// copy constructor alone: a Debug build's check in a move assignment of a tree this deep, like
// `==`, takes a work list of its own and carries on without it when out of memory.)
TEST(AllocationFailures, DeepCopyLeaksNothing) {
    const DataStore doc = DeepDocument(300);
    std::optional<DataStore> copy;
    long n = 1;
    for (;; ++n) {
        ASSERT_LT(n, kMaxAllocations);
        const long live = gLive;
        if (!FailsAtAllocation(n, [&] { copy.emplace(doc); })) break;
        EXPECT_EQ(gLive, live) << "allocation " << n;
        EXPECT_FALSE(copy.has_value());
    }
    EXPECT_GT(n, 600);  // every level was copied under the countdown
    EXPECT_EQ(*copy, doc);
}

// Large objects are copied by code of their own, which takes a block for its work: a failure at
// any allocation, that block's included, frees what is made, alone and past the recursion limit.
TEST(AllocationFailures, LargeObjectCopyLeaksNothing) {
    DataStore large;
    for (int i = 0; i < 1100; ++i) {
        const std::string key = "m" + std::to_string(i * 37 % 1100);
        // Now and then a name and a string that take blocks of their own.
        if (i % 50 == 0)
            large.Insert(key + " past the small buffer", DataStore(key + " past the small buffer"));
        else
            large.Insert(key, DataStore(i));
    }
    DataStore& nested = large["nested"];
    for (int i = 0; i < 1030; ++i) {
        const std::string key = "n" + std::to_string(i);
        if (i % 100 == 0)
            nested.Insert(key, DataStore(Type::Object)).Insert("x", DataStore(i));
        else
            nested.Insert(key, DataStore(i));
    }
    DataStore deep = DeepDocument(300);
    DataStore* bottom = &deep;
    while (!bottom->IsEmpty())
        bottom = bottom->GetType() == Type::Object ? &(*bottom)["next"] : &(*bottom)[2];
    *bottom = large;
    for (const DataStore* doc : {&large, &deep}) {
        std::optional<DataStore> copy;
        long n = 1;
        for (;; ++n) {
            ASSERT_LT(n, kMaxAllocations);
            const long live = gLive;
            if (!FailsAtAllocation(n, [&] { copy.emplace(*doc); })) break;
            EXPECT_EQ(gLive, live) << "allocation " << n;
            EXPECT_FALSE(copy.has_value());
        }
        EXPECT_GT(n, 2100);
        EXPECT_EQ(*copy, *doc);
    }
}

// Past the recursion limit a teardown takes memory of its own: its work list, and now and then a
// block that has the allocator merge what was freed. Whichever of them fails, the whole tree is
// still freed.
TEST(AllocationFailures, DeepTeardownFreesEverythingWhicheverAllocationFails) {
    long n = 1;
    for (;; ++n) {
        ASSERT_LT(n, kMaxAllocations);
        const long live = gLive;
        auto doc = std::make_optional(DeepDocument(3000));
        gFailCountdown = n;
        doc.reset();
        const bool reached = gFailCountdown == 0;
        gFailCountdown = 0;
        EXPECT_EQ(gLive, live) << "allocation " << n;
        if (!reached) break;
    }
    // The teardown allocated, and each of its allocations failed once: under a sanitizer only
    // operator new fails, which the work list alone takes.
    EXPECT_GT(n, kFailsMalloc ? 10 : 1);
}

// With malloc failing too, this covers the reader's stack, which grows by realloc.
TEST(AllocationFailures, DeserializeLeaksNothingAndGivesBackTheStream) {
    auto reference = Make<CountingOutput>();
    JsonSerializer::Serialize(Document(), reference);
    // A repeated name, a null and an integer past 2^63 take the reader's other paths; a long
    // text with an escape is built in the reader's buffer, which then grows.
    const std::string text = reference->text.substr(0, reference->text.size() - 1) +
                             ",\"ok\":false,\"n\":null,\"u\":18446744073709551615,\"e\":\"\\t" +
                             std::string(1000, 'e') + "\"}";
    gFailedReallocs = 0;
    long n = 1;
    for (;; ++n) {
        ASSERT_LT(n, kMaxAllocations);
        auto input = Make<Quorvex::Core::MemoryInput>(text);
        DataStore result;
        const long live = gLive;
        if (!FailsAtAllocation(n, [&] { result = JsonSerializer::Deserialize(input); })) {
            EXPECT_EQ(result["ok"], DataStore(false));
            EXPECT_EQ(result["u"], DataStore(-1));
            break;
        }
        EXPECT_EQ(gLive, live) << "allocation " << n;
        EXPECT_EQ(input->GetRefCount(), 1) << "allocation " << n;
        EXPECT_TRUE(result.IsEmpty());
    }
    EXPECT_GT(n, 10);
    if (kFailsMalloc) {
        EXPECT_GT(gFailedReallocs, 0);
    }
}

// A large object read in no order is gathered in batches, merged at its close, with repeats
// brought together on the way: a failure in any of that frees every member. Allocations are
// sampled, as each read makes some twenty thousand, and the last hundred, at the close, taken all.
TEST(AllocationFailures, GatheredObjectLeaksNothing) {
    std::vector<std::string> members;
    for (int i = 0; i < 20000; ++i)
        members.push_back("\"g" + std::to_string(i * 7919 % 20000) + "\":" + std::to_string(i));
    members.insert(members.begin() + 10, R"("r1":{"q":1},"r2":{"a":{"x":1}})");
    members.insert(members.begin() + 15000, R"("r1":5,"r1":{"p":1},"r2":{"a":{"y":2}})");
    std::string text = "{";
    for (const std::string& member : members) text += (text.size() > 1 ? "," : "") + member;
    text += "}";
    const auto readFailingAt = [&](long n) {
        const long live = gLive;
        DataStore result;
        const bool failed = FailsAtAllocation(n, [&] { result = JsonSerializer::FromJson(text); });
        if (failed) {
            EXPECT_TRUE(result.IsEmpty()) << "allocation " << n;
        } else {
            EXPECT_EQ(result.Size(), 20002u);
            EXPECT_EQ(result["r1"], JsonSerializer::FromJson(R"({"p":1})"));
            EXPECT_EQ(result["r2"], JsonSerializer::FromJson(R"({"a":{"x":1,"y":2}})"));
        }
        result = DataStore();
        EXPECT_EQ(gLive, live) << "allocation " << n;
        return failed;
    };
    long n = 1;
    while (readFailingAt(n)) {
        ASSERT_LT(n, kMaxAllocations);
        n += 1 + n % 89;
    }
    for (long last = std::max(1L, n - 100); last < n; ++last) readFailingAt(last);
}

// Reads the documents `before`, lets `change` change the store, then reads `last` with each
// allocation in turn failing, then [3]: a failure passes bad_alloc on, keeps nothing of the
// document, leaves the store as it was and loses the reader's place, so that it reads no more.
// Returns the allocations the read of `last` makes, plus one.
long ExpectEachFailureKeepsTheStore(const std::vector<DataStore>& before, const DataStore& last,
                                    const std::function<void(DataStore&)>& change = {}) {
    std::string text;
    for (const DataStore& document : before) text += JsonSerializer::ToJson(document) + "\n";
    text += JsonSerializer::ToJson(last) + "\n[3]\n";
    long n = 1;
    for (;; ++n) {
        if (n >= kMaxAllocations) {
            ADD_FAILURE() << "no end to the allocations";
            return n;
        }
        auto input = Make<Quorvex::Core::MemoryInput>(text);
        const long live = gLive;
        {
            Quorvex::Core::JsonSequenceReader reader(input);
            DataStore out;
            for (std::size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(reader.Next(out));
            if (change) change(out);
            const DataStore held = out;
            if (!FailsAtAllocation(n, [&] { reader.Next(out); })) {
                EXPECT_EQ(out, last);
                EXPECT_TRUE(reader.Next(out));
                EXPECT_EQ(out, JsonSerializer::FromJson("[3]"));
                return n;
            }
            EXPECT_EQ(out, held) << "allocation " << n;
            EXPECT_FALSE(reader.Next(out)) << "allocation " << n;
        }
        EXPECT_EQ(gLive, live) << "allocation " << n;
        EXPECT_EQ(input->GetRefCount(), 1) << "allocation " << n;
    }
}

TEST(AllocationFailures, SequenceReaderLeaksNothingAndStopsAfterwards) {
    EXPECT_GT(ExpectEachFailureKeepsTheStore({JsonSerializer::FromJson("[1]")}, Document()), 10);
}

// The same when the reader builds the document from the pieces of the tree the store held before,
// of a like shape, and makes room for the pieces of the one it holds now: the pool's pieces and
// the half-built tree are freed, whichever allocation fails. Built that way, the document needs
// a fraction of the allocations.
TEST(AllocationFailures, SequenceReaderReusingATreeLeaksNothing) {
    DataStore other = Document();
    other["tags"].Push(DataStore("one more tag, long enough for a block of its own"));
    other["added"]["deeper"] = DataStore("text");
    const long fresh = ExpectEachFailureKeepsTheStore({JsonSerializer::FromJson("[1]")}, other);
    const long reused = ExpectEachFailureKeepsTheStore({Document(), Document()}, other);
    EXPECT_LT(reused, fresh / 2);
    // A store the caller made larger than what the reader put in it: the pieces past the room made
    // for them are freed, with no memory asked for.
    ExpectEachFailureKeepsTheStore({Document(), Document()}, other, [](DataStore& out) {
        for (int i = 0; i < 100; ++i)
            out["more"].Push(DataStore())["k"] = DataStore("a long value");
    });
}

// Contains needs a copy of a long key for the map's search; without memory for it, it still
// answers.
TEST(AllocationFailures, ContainsAnswersWithoutMemoryForTheKey) {
    const std::string key(100, 'k');
    DataStore store;
    store[key] = DataStore(1);
    store["other"] = DataStore(2);
    for (const auto& [probe, present] :
         {std::pair{key, true}, std::pair{std::string(99, 'k') + "j", false}}) {
        gFailCountdown = 1;
        const bool found = store.Contains(probe);
        EXPECT_EQ(gFailCountdown, 0);  // the copy was refused
        gFailCountdown = 0;
        EXPECT_EQ(found, present);
    }
}

// Serialize allocates only before its first byte (its list of members): it fails having written
// nothing, or succeeds.
TEST(AllocationFailures, SerializeFailsBeforeTheFirstByte) {
    using Output = boost::intrusive_ptr<Quorvex::Core::IDataOutput>;
    const std::function<void(const DataStore&, const Output&)> layouts[] = {
        [](const DataStore& doc, const Output& output) { JsonSerializer::Serialize(doc, output); },
        [](const DataStore& doc, const Output& output) {
            JsonSerializer::Serialize(doc, output, 2);
        },
    };
    for (const DataStore& doc : {Document(), DeepDocument(40)}) {
        for (const auto& serialize : layouts) {
            auto reference = Make<CountingOutput>();
            serialize(doc, reference);
            long n = 1;
            for (;; ++n) {
                ASSERT_LT(n, kMaxAllocations);
                auto output = Make<FirstWriteProbe>(reference->text.size());
                const long live = gLive;
                if (!FailsAtAllocation(n, [&] { serialize(doc, output); })) {
                    EXPECT_EQ(output->text, reference->text);
                    EXPECT_EQ(gAllocations, output->allocationsAtFirstWrite);
                    break;
                }
                EXPECT_TRUE(output->text.empty()) << "allocation " << n;
                EXPECT_EQ(gLive, live) << "allocation " << n;
                EXPECT_EQ(output->GetRefCount(), 1) << "allocation " << n;
            }
            if (kFailsMalloc) {
                EXPECT_GT(n, 1);
            }
        }
    }
}

// Into a string, written as it is checked, allocations come while writing: the string's growth,
// and a large object's list of its members. Whichever fails, the string holds what it held
// before, and nothing leaks.
TEST(AllocationFailures, SerializeIntoAStringLeavesItAsItWas) {
    DataStore doc = Document();
    DataStore& wide = doc["wide"];
    for (int i = 0; i < 5000; ++i) wide.Insert("k" + std::to_string(i * 7919 % 5000), DataStore(i));
    for (const unsigned indent : {0u, 2u}) {
        const std::string expected =
            indent == 0 ? JsonSerializer::ToJson(doc) : JsonSerializer::ToJson(doc, indent);
        long n = 1;
        for (bool failed = true; failed; ++n) {
            ASSERT_LT(n, kMaxAllocations);
            const long live = gLive;
            {
                // The string keeps the room it grew, so what leaks shows once it is gone.
                auto text = Make<Quorvex::Core::StringOutput>();
                text->Write("kept", 4);
                failed = FailsAtAllocation(n, [&] {
                    if (indent == 0)
                        JsonSerializer::Serialize(doc, text);
                    else
                        JsonSerializer::Serialize(doc, text, indent);
                });
                if (failed)
                    EXPECT_EQ(text->GetString(), "kept") << "allocation " << n;
                else
                    EXPECT_EQ(text->GetString(), "kept" + expected);
            }
            EXPECT_EQ(gLive, live) << "allocation " << n;
        }
        if (kFailsMalloc) {
            EXPECT_GT(n, 2);
        }
    }
}

// Printing a tree turns memory exhaustion into badbit, as formatted output does, and lets the
// exception through only to a stream that asked for it.
TEST(AllocationFailures, PrintingSetsBadbit) {
    const DataStore doc = Document();
    std::ostringstream reference;
    reference << doc;
    long n = 1;
    for (;; ++n) {
        ASSERT_LT(n, kMaxAllocations);
        const long live = gLive;
        bool reached;
        {
            std::ostringstream out;
            gFailCountdown = n;
            EXPECT_NO_THROW(out << doc) << "allocation " << n;
            reached = gFailCountdown == 0;
            gFailCountdown = 0;
            EXPECT_EQ(out.bad(), reached) << "allocation " << n;
            if (!reached) {
                EXPECT_EQ(out.str(), reference.str());
            }
        }
        EXPECT_EQ(gLive, live) << "allocation " << n;
        if (!reached) break;
    }
    EXPECT_GT(n, 1);

    std::ostringstream strict;
    strict.exceptions(std::ios::badbit);
    EXPECT_TRUE(FailsAtAllocation(1, [&] { strict << doc; }));
    EXPECT_TRUE(strict.bad());
}

// An array of `count` empty arrays: read, its elements wait on the reader's scratch stack.
std::string ArrayOfArrays(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += i == 0 ? "[]" : ",[]";
    return text + "]";
}

// A thread keeps its reads' scratch buffer from one read to the next, so that the next read
// grows none, and frees it when the thread ends.
TEST(ReadScratch, KeptBetweenReadsAndFreedWithTheThread) {
    const std::string text = ArrayOfArrays(100);
    std::thread([] {}).join();  // what the first thread costs glibc, kept for later ones
    const long live = gLive;
    for (int round = 0; round < 3; ++round) {
        std::thread([&] {
            long made[2];
            for (long& allocations : made) {
                const long before = gAllocations;
                EXPECT_EQ(JsonSerializer::FromJson(text).ToArray().size(), 100u);
                allocations = gAllocations - before;
            }
            EXPECT_GE(made[0] - made[1],
                      7);  // the stack grew to 128 elements, by doubling from one
        }).join();
    }
    EXPECT_EQ(gLive, live);
}

// A stream that reads another document inside each of its reads, as a caller's stream may.
class ReadingInput final : public Quorvex::Core::IDataInput {
public:
    ReadingInput(std::string bytes, std::string inner)
        : bytes_(std::move(bytes)), inner_(std::move(inner)) {}
    void Read(void* data, std::size_t size) override {
        const DataStore tree = JsonSerializer::FromJson(inner_);
        if (tree.ToArray().size() != 150) throw std::logic_error("inner read went wrong");
        ++innerReads;
        std::memcpy(data, bytes_.data() + position_, size);
        position_ += size;
    }
    std::uint64_t GetPosition() const override { return position_; }
    std::uint64_t GetSize() const override { return bytes_.size(); }
    int innerReads = 0;

private:
    std::string bytes_;
    std::string inner_;
    std::size_t position_ = 0;
};

TEST(ReadScratch, AReadInsideAnotherReadsStreamBuildsBothWhole) {
    std::string text = "[" + ArrayOfArrays(300);
    for (int i = 0; i < 200; ++i) text += ",[1]";
    text += "]";
    auto input = Make<ReadingInput>(text, ArrayOfArrays(150));
    const DataStore tree = JsonSerializer::Deserialize(input);
    EXPECT_GT(input->innerReads, 0);
    ASSERT_EQ(tree.ToArray().size(), 201u);
    EXPECT_EQ(tree.ToArray()[0].ToArray().size(), 300u);
    EXPECT_EQ(tree.ToArray()[200], JsonSerializer::FromJson("[1]"));
    EXPECT_EQ(JsonSerializer::FromJson(text), tree);
}

}  // namespace
