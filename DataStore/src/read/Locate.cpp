// JsonSerializer::Locate: where the value a pointer names begins in a JSON text.
//
// The text is read by FromJson first, so the scan below meets only text that the reader accepts
// and follows its structure without checking it again. No position is kept anywhere: errors are
// rare, and a tree that remembered where each value stood would cost every read.

#include <Quorvex/Core/JsonSerializer.h>

#include "EscapeCodes.h"
#include "ZelException/src/ThrowLocation.h"

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorvex::Core {
namespace {

[[noreturn]] void RaiseMalformed(std::string_view pointer, const char* why) {
    boost::throw_exception(std::invalid_argument("JsonSerializer: malformed JSON pointer \"" +
                                                 std::string(pointer) + "\": " + why),
                           ZEL_HERE("Locate"));
}

// The steps of `pointer`, unescaped.
std::vector<std::string> Steps(std::string_view pointer) {
    std::vector<std::string> steps;
    if (pointer.empty()) return steps;
    if (pointer[0] != '/') RaiseMalformed(pointer, "it does not start with '/'");
    for (std::size_t at = 0; at < pointer.size(); ++at) {
        const char c = pointer[at];
        if (c == '/') {
            steps.emplace_back();
        } else if (c != '~') {
            steps.back() += c;
        } else if (at + 1 < pointer.size() && (pointer[at + 1] == '0' || pointer[at + 1] == '1')) {
            steps.back() += pointer[++at] == '0' ? '~' : '/';
        } else {
            RaiseMalformed(pointer, "'~' is not followed by '0' or '1'");
        }
    }
    return steps;
}

// Walks text that the reader has accepted.
class Scan {
public:
    explicit Scan(std::string_view text) : text_(text) {}

    char At(std::size_t at) const { return text_[at]; }

    std::size_t SkipSpace(std::size_t at) const {
        while (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')
            ++at;
        return at;
    }

    // Past the closing quote of the string whose opening quote is at `at`.
    std::size_t StringEnd(std::size_t at) const {
        for (++at; text_[at] != '"'; ++at)
            if (text_[at] == '\\') ++at;
        return at + 1;
    }

    // Past the value that begins at `at`.
    std::size_t ValueEnd(std::size_t at) const {
        const char first = text_[at];
        if (first == '"') return StringEnd(at);
        if (first != '{' && first != '[') {
            while (at < text_.size() && !IsDelimiter(text_[at])) ++at;
            return at;
        }
        int depth = 0;
        for (;; ++at) {
            const char c = text_[at];
            if (c == '"') {
                at = StringEnd(at) - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return at + 1;
            }
        }
    }

    // Whether the name whose quotes stand at `begin` and `end` - 1 reads as `step`.
    bool NameIs(std::size_t begin, std::size_t end, const std::string& step) const {
        const std::string_view raw = text_.substr(begin + 1, end - begin - 2);
        if (raw.find('\\') == std::string_view::npos) return raw == step;
        return Unescaped(raw) == step;
    }

    // Calls `member(name begin, name end, value)` for each member of the object at `at`.
    template <class Member>
    void Members(std::size_t at, Member member) const {
        std::size_t next = SkipSpace(at + 1);
        if (text_[next] == '}') return;
        for (;;) {
            const std::size_t nameEnd = StringEnd(next);
            const std::size_t value = SkipSpace(SkipSpace(nameEnd) + 1);  // past the colon
            member(next, nameEnd, value);
            const std::size_t after = SkipSpace(ValueEnd(value));
            if (text_[after] == '}') return;
            next = SkipSpace(after + 1);  // past the comma
        }
    }

    // The element `index` of the array at `at`, if it has one.
    std::optional<std::size_t> Element(std::size_t at, std::size_t index) const {
        std::size_t next = SkipSpace(at + 1);
        if (text_[next] == ']') return std::nullopt;
        for (std::size_t i = 0;; ++i) {
            if (i == index) return next;
            const std::size_t after = SkipSpace(ValueEnd(next));
            if (text_[after] == ']') return std::nullopt;
            next = SkipSpace(after + 1);
        }
    }

    bool IsEmptyObject(std::size_t at) const {
        return text_[at] == 'n' || text_[SkipSpace(at + 1)] == '}';
    }

    TextPosition Position(std::size_t at) const {
        const std::string_view before = text_.substr(0, at);
        const std::size_t lineStart = before.rfind('\n') + 1;  // 0 when there is none
        return {at, static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n')) + 1,
                at - lineStart + 1};
    }

private:
    static bool IsDelimiter(char c) {
        return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' ||
               c == '\r' || c == '\0';
    }

    // The bytes that the reader makes of a name's escapes.
    static std::string Unescaped(std::string_view raw) {
        std::string out;
        for (std::size_t at = 0; at < raw.size(); ++at) {
            if (raw[at] != '\\') {
                out += raw[at];
                continue;
            }
            const char escape = raw[++at];
            switch (escape) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    // The reader has checked the digits, and that a high half is followed by a
                    // low one.
                    unsigned code = 0, low = 0;
                    detail::Hex4At(raw.data() + at + 1, code);
                    at += 4;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        detail::Hex4At(raw.data() + at + 3, low);
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        at += 6;
                    }
                    char utf8[4];
                    out.append(utf8, detail::PutUtf8(utf8, code));
                    break;
                }
                default:
                    out += escape;  // '"', '\\', '/'
            }
        }
        return out;
    }

    std::string_view text_;
};

// A value of the tree as the text makes it: where it began and, for an object, every object of
// the text that went into it, a later one merged into the earlier (null counts as an empty one).
struct Value {
    std::size_t at;
    std::vector<std::size_t> objects;
};

bool IsObject(const Scan& scan, std::size_t at) {
    return scan.At(at) == '{' || scan.At(at) == 'n';
}

// The member `step` of the object `value`, by the reader's rule for repeated names: a later
// value replaces, a later object merges into an earlier one and replaces anything else, a later
// null or empty object keeps what there was.
std::optional<Value> Member(const Scan& scan, const Value& value, const std::string& step) {
    std::optional<Value> found;
    for (const std::size_t object : value.objects) {
        if (scan.At(object) == 'n') continue;
        scan.Members(object, [&](std::size_t name, std::size_t nameEnd, std::size_t at) {
            if (!scan.NameIs(name, nameEnd, step)) return;
            if (!IsObject(scan, at)) {
                found = Value{at, {}};
            } else if (!found) {
                found = Value{at, {at}};
            } else if (!scan.IsEmptyObject(at)) {
                if (IsObject(scan, found->at))
                    found->objects.push_back(at);
                else
                    found = Value{at, {at}};
            }
        });
    }
    return found;
}

// A step into an array names an element only as a plain decimal: "0" or no leading zero.
std::optional<Value> Element(const Scan& scan, const Value& value, const std::string& step) {
    if (step.empty() || (step[0] == '0' && step.size() > 1)) return std::nullopt;
    std::size_t index = 0;
    const char* end = step.data() + step.size();
    const auto [stop, error] = std::from_chars(step.data(), end, index);
    if (stop != end || error != std::errc()) return std::nullopt;
    const std::optional<std::size_t> at = scan.Element(value.at, index);
    if (!at) return std::nullopt;
    return IsObject(scan, *at) ? Value{*at, {*at}} : Value{*at, {}};
}

}  // namespace

std::optional<TextPosition> JsonSerializer::Locate(std::string_view text,
                                                   std::string_view pointer) {
    const std::vector<std::string> steps = Steps(pointer);
    try {
        FromJson(text);
    } catch (const JsonException&) {
        return std::nullopt;
    }
    const Scan scan(text);
    const std::size_t root = scan.SkipSpace(0);
    std::optional<Value> value = Value{root, {}};
    if (scan.At(root) == '{') value->objects.push_back(root);
    for (const std::string& step : steps) {
        if (IsObject(scan, value->at))
            value = Member(scan, *value, step);
        else if (scan.At(value->at) == '[')
            value = Element(scan, *value, step);
        else
            value.reset();
        if (!value) return std::nullopt;
    }
    return scan.Position(value->at);
}

}  // namespace Quorvex::Core
