// The string scan with a small length limit, which the public reader only meets at 4 GiB: a text
// past the limit is refused alike on the window's path and byte by byte, with the stream past the
// limit's bytes, as the README promises for "Value too large".
#include "read/InputWindow.h"
#include "read/StringScan.h"

#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/MemoryInput.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using Quorvex::Core::BufferedInput;
using Quorvex::Core::DataInputAdapter;
using Quorvex::Core::IDataInput;
using Quorvex::Core::MemoryInput;
using Quorvex::Core::detail::ScannedString;
using Quorvex::Core::detail::ScanRest;
using Quorvex::Core::detail::ScanWindow;
using Quorvex::Core::detail::TextBuffer;

struct Scanned {
    ScannedString text;
    std::size_t tell;  // the offset of the byte the stream looks at after the scan
};

// What the reader does with a string whose opening quote `source` stands at.
template <class Source>
Scanned Scan(Source& source, std::size_t limit) {
    DataInputAdapter<Source> in(source);
    in.Take();
    TextBuffer buffer;
    ScannedString text;
    if (!ScanWindow(in, buffer, limit, text)) text = ScanRest(in, buffer, limit);
    return {text, in.Tell()};
}

TEST(StringScan, TextPastTheLimitIsRefusedPastItsBytesOnEitherPath) {
    constexpr std::size_t kLimit = 1000;  // past the buffer's first size, so that Grow checks it
    for (std::size_t length :
         {kLimit - 1, kLimit, kLimit + 1, kLimit + 2, kLimit + 9, 3 * kLimit}) {
        SCOPED_TRACE(length);
        const std::string text = "\"" + std::string(length, 'a') + "\"]";
        MemoryInput windowed(text), bytewise(text);
        const Scanned window = Scan<BufferedInput>(windowed, kLimit);
        const Scanned bytes = Scan<IDataInput>(bytewise, kLimit);
        EXPECT_EQ(window.text.error, bytes.text.error);
        if (length <= kLimit) {
            EXPECT_EQ(bytes.text.error, rapidjson::kParseErrorNone);
            EXPECT_EQ(window.text.length, length);
            EXPECT_EQ(window.tell, length + 2);  // the byte after the closing quote
            EXPECT_EQ(bytes.tell, length + 2);
        } else {
            EXPECT_EQ(bytes.text.error, rapidjson::kParseErrorTermination);
            // Past the quote and the limit's bytes, at the latest at the byte after the value.
            for (const Scanned& scanned : {window, bytes}) {
                EXPECT_GT(scanned.tell, kLimit);
                EXPECT_LE(scanned.tell, length + 2);
            }
        }
    }
}

}  // namespace
