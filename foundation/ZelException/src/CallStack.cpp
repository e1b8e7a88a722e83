#include <Quorvex/CallStack.h>

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unwind.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvex {

namespace {

// Deeper stacks are cut: the frames nearest the raise site are the ones worth reading.
constexpr int kMaxFrames = 128;
// Enough for every raise site of a program; past it, frames are symbolized on each capture.
constexpr std::size_t kMaxCachedFrames = 4096;

struct Capture {
    explicit Capture(int frames) : skip(frames) {}
    int skip;
    int count = 0;
    std::uintptr_t pcs[kMaxFrames];
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* data) {
    Capture& capture = *static_cast<Capture*>(data);
    int beforeInstruction = 0;
    std::uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (pc == 0) return _URC_END_OF_STACK;
    if (capture.skip > 0) {
        --capture.skip;
        return _URC_NO_REASON;
    }
    // A return address after a call that never returns may already lie in the next function;
    // the call instruction itself belongs to the caller.
    if (!beforeInstruction) --pc;
    capture.pcs[capture.count++] = pc;
    return capture.count == kMaxFrames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

void IgnoreError(void*, const char*, int) {}

// One state for the whole process: it reads each module's debug information once. libbacktrace
// cannot free a state, so it lives as long as the process.
backtrace_state* Symbolizer() {
    static backtrace_state* const state =
        backtrace_create_state(nullptr, /*threaded=*/1, IgnoreError, nullptr);
    return state;
}

std::string Demangle(const char* name) {
    int status = -1;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 ? std::string(readable.get()) : std::string(name);
}

// The text of the frames at one address: the function, and the functions inlined into it at
// that point, innermost first.
using FrameText = std::vector<std::string>;

struct SourceFrame {
    std::string function;
    std::string where;  // " at file:line", or empty
};

int AddSourceFrame(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    if (function == nullptr) return 0;  // no debug information here: the symbol table may help
    SourceFrame frame{function, ""};
    if (file != nullptr) frame.where = " at " + std::string(file) + ':' + std::to_string(line);
    static_cast<std::vector<SourceFrame>*>(data)->push_back(std::move(frame));
    return 0;
}

void SetSymbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
    if (symbol != nullptr) *static_cast<std::string*>(data) = symbol;
}

// Called with the symbolizer's lock held.
FrameText Symbolize(std::uintptr_t pc) {
    backtrace_state* const state = Symbolizer();
    std::vector<SourceFrame> source;
    std::string symbol;  // compiler clones demangle with their suffix: "f() [clone .cold]"
    if (state != nullptr) {
        backtrace_pcinfo(state, pc, AddSourceFrame, IgnoreError, &source);
        // Debug information names functions of internal linkage without their scope.
        if (source.empty() || source.back().function.rfind("_Z", 0) != 0)
            backtrace_syminfo(state, pc, SetSymbol, IgnoreError, &symbol);
    }
    FrameText frames;
    if (!source.empty()) {
        if (!symbol.empty()) source.back().function = symbol;
        for (const SourceFrame& frame : source)
            frames.push_back(Demangle(frame.function.c_str()) + frame.where);
        return frames;
    }

    Dl_info module{};
    const bool known = dladdr(reinterpret_cast<void*>(pc), &module) != 0;
    // A module loaded after the first capture is unknown to the state; the loader still knows
    // its exported symbols.
    if (symbol.empty() && known && module.dli_sname != nullptr) symbol = module.dli_sname;
    if (!symbol.empty()) {
        frames.push_back(Demangle(symbol.c_str()));
    } else {
        char address[2 + 16 + 1];
        std::snprintf(address, sizeof address, "0x%016jx", static_cast<std::uintmax_t>(pc));
        frames.emplace_back(address);
    }
    if (known && module.dli_fname != nullptr)
        frames.back() += " in " + std::string(module.dli_fname);
    return frames;
}

class FrameCache;
FrameCache& Cache();

// Frames already turned into text, by address. Entries are never changed or removed, so a
// pointer to one stays valid after the lock is released.
class FrameCache {
public:
    // A child process has only the thread that forked, so a lock that another thread held at the
    // fork would never be released in it: forking waits until neither lock is held.
    FrameCache() {
        ::pthread_atfork([] { Cache().LockAll(); }, [] { Cache().UnlockAll(); },
                         [] { Cache().UnlockAll(); });
    }

    // Sets texts[i] to the text of pcs[i], symbolizing the addresses not seen before. Texts that
    // the full cache cannot take are kept in `spare`.
    void Lookup(const std::uintptr_t* pcs, int count, const FrameText** texts,
                std::vector<FrameText>& spare) {
        bool missing = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < count; ++i) {
                const auto found = frames_.find(pcs[i]);
                texts[i] = found == frames_.end() ? nullptr : &found->second;
                missing |= texts[i] == nullptr;
            }
        }
        if (!missing) return;
        spare.reserve(static_cast<std::size_t>(count));  // no reallocation: pointers into it stay
        for (int i = 0; i < count; ++i) {
            if (texts[i] != nullptr) continue;
            FrameText text = SymbolizeOne(pcs[i]);  // lookups of other threads go on meanwhile
            const std::lock_guard<std::mutex> lock(mutex_);
            auto found = frames_.find(pcs[i]);
            if (found == frames_.end() && frames_.size() < kMaxCachedFrames)
                found = frames_.emplace(pcs[i], std::move(text)).first;
            if (found != frames_.end()) {
                texts[i] = &found->second;
            } else {
                spare.push_back(std::move(text));
                texts[i] = &spare.back();
            }
        }
    }

private:
    // One call at a time, though the state is made for threads: a shared state has been seen to
    // crash under concurrent use from a shared library, and libbacktrace's own locks are
    // invisible to ThreadSanitizer. Each address comes here once, so the lock costs little.
    FrameText SymbolizeOne(std::uintptr_t pc) {
        const std::lock_guard<std::mutex> lock(symbolizer_);
        return Symbolize(pc);
    }
    // Lookup never holds both at once, so taking both cannot deadlock.
    void LockAll() {
        symbolizer_.lock();
        mutex_.lock();
    }
    void UnlockAll() {
        mutex_.unlock();
        symbolizer_.unlock();
    }

    std::mutex symbolizer_;  // held while libbacktrace or the loader is asked
    // Not a shared_mutex: a fork's child unlocks what the prepare handler locked, and a pthread
    // rwlock held for writing is released only by the thread id that took it, which the child's
    // thread no longer has.
    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, FrameText> frames_;
};

// Made when the library loads, before any thread can raise or fork, so that no fork finds it
// half made; never destroyed: a thread may raise while the process runs its exit handlers.
FrameCache* const gCache = new FrameCache;

FrameCache& Cache() {
    return *gCache;
}

void AppendFrameNumber(std::string& text, int number) {
    char digits[16];
    char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    if (end - digits == 1) text += ' ';
    text.append(digits, end);
    text += "# ";
}

}  // namespace

std::string GetCallStack() {
    Capture capture(/*frames=*/1);  // this function: the stack starts at the one that raises
    _Unwind_Backtrace(CollectFrame, &capture);

    const FrameText* texts[kMaxFrames];
    std::vector<FrameText> spare;
    Cache().Lookup(capture.pcs, capture.count, texts, spare);

    std::size_t size = 0;
    for (int i = 0; i < capture.count; ++i)
        for (const std::string& frame : *texts[i]) size += frame.size() + 6;
    std::string text;
    text.reserve(size + 32);
    int number = 0;
    for (int i = 0; i < capture.count; ++i) {
        for (const std::string& frame : *texts[i]) {
            AppendFrameNumber(text, number++);
            text += frame;
            text += '\n';
        }
    }
    if (capture.count == kMaxFrames) text += "(deeper frames omitted)\n";
    return text;
}

}  // namespace Quorvex
