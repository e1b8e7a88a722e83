#pragma once

#include <Quorvex/Core/DataStore.h>

#include "../JsonLimits.h"
#include "../StoreAccess.h"
#include "GatheredMembers.h"
#include "InlineStack.h"
#include "KeptScratch.h"
#include "Refusal.h"
#include "StringScan.h"
#include "TextPosition.h"
#include "TreePool.h"

#include <rapidjson/rapidjson.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace Quorvex::Core {
namespace {

// RapidJSON handler that builds the tree straight from the reader's events. A member is made
// when its name is read, as an empty object, which gives repeated names their meaning: a later
// value replaces, a later null keeps, a later object merges. The elements of the open arrays wait
// on one scratch stack and move into a vector of their exact size when the array closes. A large
// object whose names come in no order is gathered and its map built at its close
// (GatheredMembers.h). The work list replaces recursion. Its own refusals return false, having
// noted why and where.
class JsonToDataStore {
public:
    // `origin` is the adapter the reader is given, which stands at the first byte of each value
    // read; the trees' pieces come from `pool` while it has any. One builder serves a sequence
    // of documents, so that its work lists are not grown again for each.
    JsonToDataStore(const InputPosition& origin, detail::TreePool& pool)
        : origin_(origin),
          pool_(pool),
          scratch_(detail::KeptScratch::Take()),
          tookKept_(scratch_.capacity() != 0) {}
    ~JsonToDataStore() { detail::KeptScratch::Give(scratch_, tookKept_, endedWell_); }
    JsonToDataStore(const JsonToDataStore&) = delete;
    JsonToDataStore& operator=(const JsonToDataStore&) = delete;

    // Starts a document, to be built into `root`, an empty store; drops what a refused one left.
    void Begin(DataStore& root) {
        root_ = &root;
        frames_.clear();
        scratch_.clear();
        gathered_.clear();
        member_ = nullptr;
        refusal_ = {};
        rootIsContainer_ = false;
        endedWell_ = false;
    }
    // The document was read whole and accepted.
    void EndedWell() { endedWell_ = true; }
    // Bytes the work lists hold on to between documents.
    std::size_t Retained() const noexcept {
        return frames_.HeapBytes() + scratch_.capacity() * sizeof(DataStore) + text_.HeapBytes();
    }

    // True once the parse is complete when the root was an object or an array.
    bool RootIsContainer() const { return rootIsContainer_; }
    // Set when a handler call returned false.
    const Refusal& GetRefusal() const { return refusal_; }

    bool Null() {
        // A null becomes an empty object, one level deeper than its container: inside the deepest
        // container allowed it would make a tree that Serialize refuses. The reader has taken
        // the four letters.
        if (frames_.size() >= static_cast<std::size_t>(kMaxDepth))
            return Refuse(kParseError, "null at the depth limit (it is read as an object)",
                          origin_.Tell() - 4);
        // A member is made with its name, so a repeated name keeps its earlier value.
        if (!frames_.empty() && frames_.back().isArray) scratch_.emplace_back();
        return true;
    }
    bool Bool(bool value) { return Scalar(value); }
    bool Int64(std::int64_t value) { return Scalar(static_cast<long long>(value)); }
    bool Uint64(std::uint64_t value) { return Scalar(static_cast<long long>(value)); }
    bool Double(double value) { return Scalar(value); }
    // Strings and names come from ReadString (ReaderHooks.h), read into Text(). A member's string
    // is made after its node, so that walks over the tree meet them in ascending memory.
    bool String(const char* text, std::size_t length) {
        if (frames_.empty()) return true;  // a scalar root is refused once the parse is complete
        // Made where it stays, never moved there.
        DataStore& store = frames_.back().isArray ? scratch_.emplace_back() : *member_;
        pool_.SetText(store, text, length);  // the later of repeated names wins
        return true;
    }
    // The member is made with its name, as an empty object: what a later null leaves, and what a
    // later object merges into. Inline in the reader's string path, which g++ otherwise leaves
    // calling it for every name.
    [[gnu::always_inline]] bool Key(const char* name, std::size_t length) {
        Frame& top = frames_.back();
        if (top.gathered) {
            member_ = &gathered_.back()->Member(name, length);
            return true;
        }
        DataStore& object = Container(top.at);
        if (++top.names > kGatherAfter) {
            // Counted names include repeated ones, so the map may hold fewer.
            DataStore::ObjectMap& members = *detail::StoreAccess::Members(object);
            if (members.size() >= kGatherAfter &&
                !(std::string_view(members.rbegin()->first) < std::string_view(name, length))) {
                // A gathering inside a member of another is not merged at that one's close.
                if (!gathered_.empty()) gathered_.back()->Settle();
                gathered_.push_back(std::make_unique<detail::GatheredMembers>(members));
                top.gathered = true;
                member_ = &gathered_.back()->Member(name, length);
                return true;
            }
        }
        member_ = &pool_.Member(object, name, length);
        return true;
    }
    detail::TextBuffer& Text() { return text_; }
    // A string or name that starts at `offset` is longer than kMaxLength.
    bool RefuseLength(std::uint64_t offset) { return Refuse(kTooLarge, kTooLargeReason, offset); }
    bool StartObject() {
        // An object read onto a member of another kind replaces it, which a gathered object's
        // merge at its close would not know.
        if (!gathered_.empty() && !frames_.back().isArray &&
            detail::StoreAccess::Payload(*member_).index() != std::size_t(DataStore::Type::Object))
            gathered_.back()->Settle();
        return Open(Target(), false);
    }
    bool StartArray() { return Open(Target(), true); }
    bool EndObject(rapidjson::SizeType) {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame.gathered) {
            gathered_.back()->Finish(*detail::StoreAccess::Members(Container(frame.at)));
            gathered_.pop_back();
        }
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame.first == 0 && scratch_.size() >= kAdoptAfter &&
            scratch_.capacity() / 2 <= scratch_.size()) {
            // The outermost open array, and a large one: copied out, it would be held twice at
            // the peak, so it takes the stack's own buffer, and the stack starts again. Not a
            // buffer that an earlier array grew to many times its size.
            pool_.AdoptAll(Container(frame.at), scratch_);
            return true;
        }
        const auto first = scratch_.begin() + static_cast<std::ptrdiff_t>(frame.first);
        pool_.AdoptElements(Container(frame.at), first, scratch_.end());
        scratch_.erase(first, scratch_.end());
        return true;
    }

private:
    // Where a container lies: an element of an open array lies on the scratch stack, which moves
    // as it grows, so it is found by its index there; anything else stays where it is.
    struct Place {
        DataStore* store;   // null for a place on the scratch stack
        std::size_t index;  // on the scratch stack
    };
    struct Frame {
        Place at;
        std::size_t first;  // arrays: where their elements start on the scratch stack
        bool isArray;
        bool gathered = false;  // objects: their members are in gathered_.back()
        std::size_t names = 0;  // objects: names read so far
    };

    // Below this many members a map's descent stays in the cache and is cheaper than gathering;
    // names in ascending order (as this library writes them) are added at the end anyway.
    static constexpr std::size_t kGatherAfter = 4096;
    // From this many elements an outermost array keeps the scratch stack's buffer, spare room
    // and all, rather than a copy of its exact size.
    static constexpr std::size_t kAdoptAfter = 4096;

    DataStore& Container(const Place& at) { return at.store ? *at.store : scratch_[at.index]; }

    // Where a container goes: the root, a new element, or the member named last (an earlier
    // value under that name, if any, stays until the container closes).
    Place Target() {
        if (frames_.empty()) return {root_, 0};
        if (frames_.back().isArray) {
            scratch_.emplace_back();
            return {nullptr, scratch_.size() - 1};
        }
        return {member_, 0};
    }
    // A bool, long long or double, made where it stays: no store made and moved, each a call.
    template <class Value>
    [[gnu::always_inline]] bool Scalar(Value value) {
        if (frames_.empty()) return true;  // a scalar root is refused once the parse is complete
        const Frame& top = frames_.back();
        if (top.isArray) {
            scratch_.emplace_back(value);
            return true;
        }
        // The later of repeated names wins.
        detail::StoreAccess::Payload(*member_).template emplace<Value>(value);
        return true;
    }
    bool Open(Place at, bool isArray) {
        // The reader has taken the bracket that opens the level.
        if (frames_.size() >= static_cast<std::size_t>(kMaxDepth))
            return Refuse(kParseError, "nesting deeper than 1024", origin_.Tell() - 1);
        if (frames_.empty()) rootIsContainer_ = true;
        frames_.push_back({at, scratch_.size(), isArray});
        return true;
    }
    [[gnu::cold, gnu::noinline]] bool Refuse(const char* error, const char* reason,
                                             std::uint64_t offset) {
        refusal_ = {error, reason, offset};
        return false;
    }

    DataStore* root_ = nullptr;
    const InputPosition& origin_;
    detail::TreePool& pool_;
    Refusal refusal_;
    // The open containers, innermost last; as deep as most documents go without the heap.
    detail::InlineStack<Frame, 32> frames_;
    // The elements of the open arrays, innermost last; its buffer is the thread's between reads.
    DataStore::ArrayVector scratch_;
    DataStore* member_ = nullptr;  // the member named last
    // The members of the open objects being gathered, innermost last.
    std::vector<std::unique_ptr<detail::GatheredMembers>> gathered_;
    detail::TextBuffer text_;  // the string or name being read
    bool rootIsContainer_ = false;
    const bool tookKept_;     // scratch_ began as the thread's kept buffer
    bool endedWell_ = false;  // the last document begun was accepted
};

}  // namespace
}  // namespace Quorvex::Core
