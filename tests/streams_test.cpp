// The foundation streams and the reference counting that holds them.

#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/FileOutput.h>
#include <Quorvex/Core/IOException.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>
#include <Quorvex/IRefCountable.h>

#include "ThrowColumn.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/intrusive_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Allocations through operator new while `gCounting` is set: how often a stream grows its storage.
// While `gFailing` is set, every allocation fails.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
std::atomic<bool> gFailing{false};

void* Allocate(std::size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) ++gAllocations;
    if (gFailing.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void Release(void* block) noexcept {
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Release(block);
}

namespace {

using Quorvex::Core::CoreException;
using Quorvex::Core::DataStore;
using Quorvex::Core::FileInput;
using Quorvex::Core::FileOutput;
using Quorvex::Core::IDataInput;
using Quorvex::Core::IDataOutput;
using Quorvex::Core::IOException;
using Quorvex::Core::IReadable;
using Quorvex::Core::IWritable;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::MemoryInput;
using Quorvex::Core::StringOutput;

// Bytes 0..255 repeated: every byte value, NUL included, and no two neighbouring blocks alike.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// The description of the CoreException that `call` raises; fails the test when none is raised.
// Every failure also says where it was raised: a bare source file name, line and column.
std::string FailureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const CoreException& error) {
        EXPECT_NE(dynamic_cast<const IOException*>(&error), nullptr);
        EXPECT_NE(boost::get_error_info<Quorvex::CallStackInfo>(error), nullptr);
        const char* const* file = boost::get_error_info<boost::throw_file>(error);
        const std::string where = file != nullptr ? *file : "<no throw file>";
        EXPECT_TRUE(where == "Streams.cpp" || where == "FileStreams.cpp") << where;
        EXPECT_NE(boost::get_error_info<boost::throw_line>(error), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_column>(error), nullptr);
        const std::string* text = boost::get_error_info<Quorvex::DescriptionInfo>(error);
        return text ? *text : "<no description>";
    }
    ADD_FAILURE() << "no CoreException";
    return "";
}

class TempDir : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "zelstreams.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string dir_;
};

// ---------------------------------------------------------------------------------------------
// Memory streams

TEST(MemoryInputTest, ReadsByteByByteAndInBlocks) {
    const std::string bytes(
        "a\0b\xff"
        "cdef",
        8);
    MemoryInput input(bytes);
    EXPECT_EQ(input.GetSize(), 8u);
    EXPECT_EQ(input.GetPosition(), 0u);
    std::string got(8, '?');
    for (int i = 0; i < 4; ++i) input.Read(&got[i], 1);
    EXPECT_EQ(input.GetPosition(), 4u);
    input.Read(&got[4], 0);
    input.Read(&got[4], 4);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(input.GetPosition(), 8u);
    EXPECT_EQ(input.GetSize(), 8u);
}

TEST(MemoryInputTest, ReadPastTheEndThrowsAndConsumesNothing) {
    MemoryInput input("abc");
    char block[4] = {'?', '?', '?', '?'};
    EXPECT_NE(FailureText([&] { input.Read(block, 4); }), "");
    EXPECT_EQ(input.GetPosition(), 0u);
    EXPECT_EQ(block[0], '?');
    input.Read(block, 3);
    EXPECT_EQ(std::string(block, 3), "abc");
    EXPECT_NE(FailureText([&] { input.Read(block, 1); }), "");
    EXPECT_EQ(input.GetPosition(), 3u);

    MemoryInput empty("");
    EXPECT_NE(FailureText([&] { empty.Read(block, 1); }), "");
}

// A copy is a stream of its own over the same bytes, standing where the original stood.
TEST(MemoryInputTest, ACopyReadsOnFromWhereTheOriginalStood) {
    MemoryInput original("abcdef");
    char got[3] = {};
    original.Read(got, 2);
    MemoryInput copy(original);
    EXPECT_EQ(copy.GetPosition(), 2u);
    copy.Read(got, 3);
    EXPECT_EQ(std::string(got, 3), "cde");
    EXPECT_EQ(original.GetPosition(), 2u);
    MemoryInput assigned("xy");
    assigned = copy;
    EXPECT_EQ(assigned.GetPosition(), 5u);
    assigned.Read(got, 1);
    EXPECT_EQ(got[0], 'f');
    copy = copy;  // onto itself: nothing changes
    EXPECT_EQ(copy.GetPosition(), 5u);
    EXPECT_EQ(copy.GetSize(), 6u);
}

// Code built against the sibling libraries' headers calls Read and Write through the first
// slot of the vtable. In the Itanium C++ ABI a pointer to a virtual member function holds one
// plus the function's byte offset in the vtable.
template <class Member>
std::uintptr_t VtableOffset(Member member) {
    struct {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } representation;
    static_assert(sizeof representation == sizeof member);
    std::memcpy(&representation, &member, sizeof member);
    EXPECT_EQ(representation.pointer % 2, 1u) << "not a virtual function";
    return representation.pointer - 1;
}

TEST(StreamInterfaces, ReadAndWriteTakeTheFirstVtableSlot) {
    EXPECT_EQ(VtableOffset(&IReadable::Read), 0u);
    EXPECT_EQ(VtableOffset(&IWritable::Write), 0u);
}

TEST(StringOutputTest, AppendsEveryByte) {
    StringOutput output;
    EXPECT_EQ(output.GetString(), "");
    const std::string bytes("x\0y\x80", 4);
    for (char c : bytes) output.Write(&c, 1);
    output.Write(bytes.data(), bytes.size());
    output.Write(bytes.data(), 0);
    EXPECT_EQ(output.GetString(), bytes + bytes);
    output.Clear();
    EXPECT_EQ(output.GetString(), "");
    output.Write("z", 1);
    EXPECT_EQ(output.GetString(), "z");
}

// The one-byte path writes into spare room that GetString trims. Checked against a plain string
// under a fixed mix of writes, reads in between, writes of the stream's own bytes (which must
// survive the storage moving), Clear, Truncate, TakeString and Reserve, around the short-string
// size and past it.
TEST(StringOutputTest, BehavesLikeAppendingToAString) {
    StringOutput output;
    std::string model;
    std::mt19937 random(7);
    auto pick = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(random);
    };
    for (int step = 0; step < 20000; ++step) {
        const std::size_t what = pick(99);
        if (what < 60) {
            const char c = static_cast<char>(pick(255));
            output.Write(&c, 1);
            model.push_back(c);
        } else if (what < 75) {
            const std::string block(pick(40), static_cast<char>('a' + pick(25)));
            output.Write(block.data(), block.size());
            model += block;
        } else if (what < 85) {
            const std::string& written = output.GetString();
            ASSERT_EQ(written, model) << "step " << step;
            const std::size_t from = pick(written.size());
            const std::size_t length = pick(written.size() - from);
            output.Write(written.data() + from, length);  // the stream's own bytes
            model += model.substr(from, length);
        } else if (what < 92) {
            ASSERT_EQ(output.GetString(), model) << "step " << step;
        } else if (what < 95) {
            ASSERT_EQ(output.GetSize(), model.size()) << "step " << step;
            const std::size_t size = pick(model.size() + 2);  // past the end too: no change
            output.Truncate(size);
            model.resize(std::min(size, model.size()));
        } else if (what < 97) {
            output.Clear();
            model.clear();
        } else if (what < 98) {
            ASSERT_EQ(output.TakeString(), model) << "step " << step;
            model.clear();
            ASSERT_EQ(output.GetSize(), 0u);
        } else {
            output.Reserve(pick(3000));
        }
        if (model.size() > 5000) {  // keep revisiting the short and small sizes
            output.Clear();
            model.clear();
        }
    }
    ASSERT_EQ(output.GetString(), model);

    // Right at the short-string limit, the whole content written again onto itself.
    for (std::size_t size : {1, 14, 15, 16, 17, 255, 256, 257, 600}) {
        StringOutput own;
        const std::string start(size, 'q');
        own.Write(start.data(), start.size());
        const std::string& written = own.GetString();
        own.Write(written.data(), written.size());
        EXPECT_EQ(own.GetString(), start + start) << size;
    }
}

// Reading after every byte must neither lose bytes nor make the storage grow with each call.
TEST(StringOutputTest, ReadingAfterEveryByteKeepsTheRoomBounded) {
    StringOutput output;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        output.Write(&c, 1);
        expected.push_back(c);
        ASSERT_EQ(output.GetString(), expected) << "after byte " << i;
    }
    EXPECT_LT(output.GetString().capacity(), 4 * expected.size());

    output.Clear();
    output.Reserve(100000);
    EXPECT_EQ(output.GetString(), "");
    EXPECT_GE(output.GetString().capacity(), 100000u);
    output.Write("x", 1);
    EXPECT_EQ(output.GetString(), "x");
}

// Growing by a fixed step instead of a factor would allocate thousands of times here.
TEST(StringOutputTest, GrowsGeometrically) {
    constexpr std::size_t kSize = 1 << 20;
    StringOutput output;
    gAllocations = 0;
    gCounting = true;
    for (std::size_t i = 0; i < kSize; ++i) {
        const char c = static_cast<char>(i);
        output.Write(&c, 1);
    }
    gCounting = false;
    EXPECT_LE(gAllocations.load(), 20);
    EXPECT_EQ(output.GetString().size(), kSize);
    EXPECT_EQ(output.GetString()[kSize - 1], static_cast<char>(kSize - 1));
}

// A write or Reserve that cannot have the storage it needs throws and leaves every byte written
// before it, and the stream writes on afterwards.
TEST(StringOutputTest, FailedGrowthKeepsTheContent) {
    enum class Step { Byte, Block, OwnBytes, Reserve, TooLong };
    for (Step step : {Step::Byte, Step::Block, Step::OwnBytes, Step::Reserve, Step::TooLong}) {
        SCOPED_TRACE(static_cast<int>(step));
        StringOutput output;
        std::string model;
        for (std::size_t i = 0; i < 5000; ++i) model.push_back(static_cast<char>('a' + i % 26));
        output.Write(model.data(), model.size());
        // Up to the last byte of the storage, so that the next write must grow it.
        const std::size_t room = output.GetString().capacity() - output.GetString().size();
        const std::string fill(room, 'f');
        output.Write(fill.data(), fill.size());
        model += fill;

        const std::string block(100, 'b');
        const std::string& written = output.GetString();
        gFailing = true;
        switch (step) {
            case Step::Byte:
                EXPECT_THROW(output.Write("x", 1), std::bad_alloc);
                break;
            case Step::Block:
                EXPECT_THROW(output.Write(block.data(), block.size()), std::bad_alloc);
                break;
            case Step::OwnBytes:
                EXPECT_THROW(output.Write(written.data(), written.size()), std::bad_alloc);
                break;
            case Step::Reserve:
                EXPECT_THROW(output.Reserve(2 * model.size()), std::bad_alloc);
                break;
            case Step::TooLong:
                gFailing = false;
                EXPECT_THROW(output.Write(block.data(), std::numeric_limits<std::size_t>::max()),
                             std::length_error);
                break;
        }
        gFailing = false;
        EXPECT_EQ(output.GetString(), model);
        output.Write(block.data(), block.size());
        output.Write("x", 1);
        EXPECT_EQ(output.GetString(), model + block + "x");
    }
}

// ---------------------------------------------------------------------------------------------
// File streams

using FileInputTest = TempDir;
using FileOutputTest = TempDir;

TEST_F(FileInputTest, ReadsAcrossBufferBoundaries) {
    // Larger than the stream's buffer, and not a multiple of it.
    const std::string bytes = Pattern(200 * 1024 + 17);
    const std::string path = Write("data.bin", bytes);

    FileInput bytewise(path);
    EXPECT_EQ(bytewise.GetSize(), bytes.size());
    EXPECT_EQ(bytewise.GetPath(), path);
    std::string got(bytes.size(), '\0');
    for (std::size_t i = 0; i < got.size(); ++i) {
        bytewise.Read(&got[i], 1);
        if (i == 70000) {
            EXPECT_EQ(bytewise.GetPosition(), 70001u);
        }
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(bytewise.GetPosition(), bytes.size());

    FileInput blocks(path);
    std::string again(bytes.size(), '\0');
    std::size_t at = 0;
    for (std::size_t block : {1u, 65535u, 3u, 100000u}) {
        blocks.Read(&again[at], block);
        at += block;
        EXPECT_EQ(blocks.GetPosition(), at);
    }
    blocks.Read(&again[at], again.size() - at);
    EXPECT_EQ(again, bytes);
}

TEST_F(FileInputTest, ReadPastTheEndThrows) {
    const std::string path = Write("short.txt", "abc");
    FileInput input(path);
    char block[8];
    input.Read(block, 3);
    const std::string text = FailureText([&] { input.Read(block, 1); });
    EXPECT_NE(text.find(path), std::string::npos) << text;

    FileInput again(path);
    EXPECT_NE(FailureText([&] { again.Read(block, 8); }).find(path), std::string::npos);

    FileInput empty(Write("empty.txt", ""));
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_NE(FailureText([&] { empty.Read(block, 1); }), "");
}

TEST_F(FileInputTest, MissingFileOrDirectoryNamesPathAndReason) {
    const std::string missing = Path("missing.json");
    const std::string text = FailureText([&] { FileInput input(missing); });
    EXPECT_NE(text.find(missing), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(ENOENT)), std::string::npos) << text;

    const std::string directory = FailureText([&] { FileInput input(dir_); });
    EXPECT_NE(directory.find(dir_), std::string::npos) << directory;
    EXPECT_NE(directory.find(std::strerror(EISDIR)), std::string::npos) << directory;
}

// Opening a FIFO for reading waits for a writer unless asked not to; a file stream must not.
TEST_F(FileInputTest, FifoOrDeviceIsRefusedWithoutWaiting) {
    const std::string fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::future<std::string> opened =
        std::async(std::launch::async, [&] { return FailureText([&] { FileInput input(fifo); }); });
    if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "FileInput waits for a writer";
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the blocked open return
    }
    EXPECT_EQ(opened.get(), fifo + ": cannot read: not a regular file");

    EXPECT_EQ(FailureText([] { FileInput input("/dev/null"); }),
              "/dev/null: cannot read: not a regular file");
}

// A file whose size the system reports as 0 while it has content (/proc, /sys) is read whole:
// its size is what was there to read, its bytes are all delivered, and then its end is the end.
TEST(FileInputUnknownSize, ReadsWhatTheFileHolds) {
    for (const char* path : {"/proc/self/cmdline", "/proc/kallsyms"}) {
        SCOPED_TRACE(path);
        // Asked of an open descriptor, as FileInput asks: valgrind serves /proc/self/cmdline from
        // a file of its own, which has a size.
        const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) continue;
        struct stat info {};
        const bool sizeUnknown = ::fstat(descriptor, &info) == 0 && info.st_size == 0;
        ::close(descriptor);
        if (!sizeUnknown) continue;
        auto slurp = [path] {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string before = slurp();
        FileInput input(path);
        if (before != slurp()) continue;  // it changed meanwhile
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(input.GetSize(), before.size());
        std::string got(before.size(), '\0');
        input.Read(&got[0], 1);
        input.Read(&got[1], got.size() - 1);
        EXPECT_EQ(got, before);
        EXPECT_EQ(input.GetPosition(), before.size());
        char byte;
        EXPECT_NE(FailureText([&] { input.Read(&byte, 1); }).find(path), std::string::npos);
    }
}

TEST_F(FileOutputTest, WritesEveryByteByCloseAndByDestruction) {
    const std::string bytes = Pattern(150 * 1024 + 5);
    {
        FileOutput output(Path("closed.bin"));
        for (std::size_t i = 0; i < 70000; ++i) output.Write(&bytes[i], 1);
        output.Write(&bytes[70000], 3);
        output.Write(&bytes[70003], bytes.size() - 70003);  // larger than the buffer
        output.Close();
        EXPECT_EQ(Slurp(Path("closed.bin")), bytes);
        EXPECT_NE(FailureText([&] { output.Write("x", 1); }), "");
        output.Close();  // a second Close does nothing
    }
    EXPECT_EQ(Slurp(Path("closed.bin")), bytes);

    {
        FileOutput output(Path("destroyed.bin"));
        output.Write(bytes.data(), 10);
        output.Flush();
        EXPECT_EQ(Slurp(Path("destroyed.bin")), bytes.substr(0, 10));
        output.Write(bytes.data() + 10, 20);
    }
    EXPECT_EQ(Slurp(Path("destroyed.bin")), bytes.substr(0, 30));

    // An existing file is truncated.
    FileOutput(Path("closed.bin")).Write("new", 3);
    EXPECT_EQ(Slurp(Path("closed.bin")), "new");
}

// A closed stream has no room left, so every write reaches the stream, which refuses it.
TEST_F(FileOutputTest, EveryWriteAfterCloseThrowsEvenAnEmptyOne) {
    FileOutput output(Path("closed.bin"));
    output.Write("ab", 2);
    output.Close();
    for (std::size_t size : {0u, 1u, 2u, 100000u}) {
        const std::string bytes(size, 'x');
        EXPECT_NE(FailureText([&] { output.Write(bytes.data(), size); }).find(std::strerror(EBADF)),
                  std::string::npos)
            << size;
    }
    EXPECT_EQ(Slurp(Path("closed.bin")), "ab");
}

TEST_F(FileOutputTest, UnopenablePathNamesPathAndReason) {
    const std::string missingDir = Path("no/such/dir/out.json");
    const std::string text = FailureText([&] { FileOutput output(missingDir); });
    EXPECT_NE(text.find(missingDir), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(ENOENT)), std::string::npos) << text;

    const std::string directory = FailureText([&] { FileOutput output(dir_); });
    EXPECT_NE(directory.find(dir_), std::string::npos) << directory;
    EXPECT_NE(directory.find(std::strerror(EISDIR)), std::string::npos) << directory;
}

TEST(FileOutputDevice, FailedWriteIsReportedNotSwallowed) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    FileOutput output("/dev/full");
    output.Write("abc", 3);  // buffered
    const std::string text = FailureText([&] { output.Close(); });
    EXPECT_NE(text.find("/dev/full"), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(ENOSPC)), std::string::npos) << text;

    FileOutput flushed("/dev/full");
    flushed.Write("abc", 3);
    EXPECT_NE(FailureText([&] { flushed.Flush(); }).find(std::strerror(ENOSPC)), std::string::npos);
}

// A file size limit makes write(2) take only part of a block and refuse the rest with EFBIG;
// the stream must go on after the short write and then report the refusal.
TEST_F(FileOutputTest, ShortWriteIsContinuedAndItsFailureReported) {
    const std::string path = Path("limited.bin");
    const std::string bytes = Pattern(5000);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        // Only plain calls and _exit here: this is a copy of the test process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        try {
            FileOutput output(path);
            for (char c : bytes) output.Write(&c, 1);
            output.Close();
        } catch (const IOException& error) {
            const std::string* text = boost::get_error_info<Quorvex::DescriptionInfo>(error);
            const bool named = text && text->find(std::strerror(EFBIG)) != std::string::npos;
            ::_exit(named ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not reported, 2: reported without EFBIG";
    EXPECT_EQ(Slurp(path), bytes.substr(0, 1000));  // what the limit let through
}

TEST_F(FileOutputTest, BorrowedDescriptorStaysOpen) {
    const int descriptor = ::open(Path("borrowed.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);
    {
        FileOutput output(descriptor, "borrowed");
        output.Write("ab", 2);
        output.Close();
    }
    EXPECT_EQ(::write(descriptor, "c", 1), 1);
    ::close(descriptor);
    EXPECT_EQ(Slurp(Path("borrowed.txt")), "abc");
}

// Pipes: a reader that takes its time, so that writes block, and a pipe that refuses writes.

std::atomic<int> gAlarms{0};

// A timer signal without SA_RESTART lands on the writes blocked on a slow reader: write(2) then
// returns early with part of a block, or fails with EINTR before taking any. Nothing may be lost
// or sent twice.
TEST(FileOutputPipe, WritesInterruptedBySignalsLoseNothing) {
    DataStore tree;
    for (int i = 0; i < 20000; ++i) tree.Push(Pattern(40 + i % 23).substr(i % 7) + "\u00e9\n");
    const std::string expected = JsonSerializer::ToJson(tree);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0) << std::strerror(errno);
    // The reader runs with the signal blocked, so that it lands on the writing thread.
    sigset_t alarm, previousMask;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &alarm, &previousMask), 0);
    std::string received;
    std::thread reader([&] {
        char block[4096];
        for (ssize_t got; (got = ::read(ends[0], block, sizeof block)) != 0;) {
            if (got < 0) continue;  // EINTR cannot happen here, but would not end the reading
            received.append(block, static_cast<std::size_t>(got));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr), 0);

    struct sigaction count {
    }, previous{};
    count.sa_handler = [](int) { ++gAlarms; };
    count.sa_flags = 0;  // no SA_RESTART: blocked writes return early
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &count, &previous), 0);
    const itimerval every{{0, 200}, {0, 200}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
    {
        const boost::intrusive_ptr<FileOutput> output(new FileOutput(ends[1], "pipe"));
        JsonSerializer::Serialize(tree, output);
        output->Close();
    }
    const itimerval stop{};
    ::setitimer(ITIMER_REAL, &stop, nullptr);
    // A signal still on its way is taken here, not by the default action, which ends the process.
    ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    const timespec none{};
    while (::sigtimedwait(&alarm, nullptr, &none) == SIGALRM) {
    }
    ::sigaction(SIGALRM, &previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);

    EXPECT_GT(gAlarms.load(), 0);
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected)
        << "the bytes differ from byte "
        << std::mismatch(received.begin(), received.end(), expected.begin()).first -
               received.begin();
}

// A flush that a full non-blocking pipe refuses reports the bytes lost; once the pipe has room,
// the next write sends only its own bytes.
TEST(FileOutputPipe, RefusedFlushIsNotSentAgain) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    while (::write(ends[1], block.data(), block.size()) > 0) {
    }
    while (::write(ends[1], "f", 1) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    auto drain = [&] {
        std::string bytes;
        char chunk[4096];
        for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;)
            bytes.append(chunk, static_cast<std::size_t>(got));
        return bytes;
    };
    {
        FileOutput output(ends[1], "pipe");
        output.Write("abc", 3);
        EXPECT_NE(FailureText([&] { output.Flush(); }).find(std::strerror(EAGAIN)),
                  std::string::npos);
        EXPECT_EQ(drain().find_first_not_of('f'), std::string::npos);
        output.Write("x", 1);
        output.Flush();
        EXPECT_EQ(drain(), "x");
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

// ---------------------------------------------------------------------------------------------
// Reference counting

class Probe final : public Quorvex::IRefCountable {
public:
    explicit Probe(bool& destroyed) : destroyed_(destroyed) {}
    ~Probe() override { destroyed_ = true; }

private:
    bool& destroyed_;
};

TEST(RefCount, IntrusivePointersCountAndTheLastOneDeletes) {
    bool destroyed = false;
    Probe* probe = new Probe(destroyed);
    EXPECT_EQ(probe->GetRefCount(), 0);
    {
        boost::intrusive_ptr<Probe> first(probe);
        EXPECT_EQ(probe->GetRefCount(), 1);
        {
            boost::intrusive_ptr<Probe> second = first;
            boost::intrusive_ptr<const Quorvex::IRefCountable> base(probe);
            EXPECT_EQ(probe->GetRefCount(), 3);
        }
        EXPECT_EQ(probe->GetRefCount(), 1);
        EXPECT_FALSE(destroyed);
        boost::intrusive_ptr<Probe> moved = std::move(first);
        EXPECT_EQ(probe->GetRefCount(), 1);
    }
    EXPECT_TRUE(destroyed);
}

TEST(RefCount, StreamsAreCountedThroughTheirInterfaces) {
    boost::intrusive_ptr<StringOutput> output(new StringOutput);
    {
        boost::intrusive_ptr<IDataOutput> asInterface(output);
        EXPECT_EQ(output->GetRefCount(), 2);
        asInterface->Write("x", 1);
    }
    EXPECT_EQ(output->GetRefCount(), 1);
    EXPECT_EQ(output->GetString(), "x");

    boost::intrusive_ptr<IDataInput> input(new MemoryInput("abc"));
    boost::intrusive_ptr<IDataInput> other = input;
    EXPECT_EQ(input->GetRefCount(), 2);
    other.reset();
    EXPECT_EQ(input->GetRefCount(), 1);
}

TEST(RefCount, ACopyStartsWithACountOfItsOwn) {
    bool destroyed = false;
    boost::intrusive_ptr<Probe> original(new Probe(destroyed));
    Probe copy(*original);
    EXPECT_EQ(copy.GetRefCount(), 0);
    EXPECT_EQ(original->GetRefCount(), 1);
}

}  // namespace
