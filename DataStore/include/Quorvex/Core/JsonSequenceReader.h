#pragma once

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/JsonException.h>
#include <Quorvex/Core/ZelDataStoreExport.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <memory>

namespace Quorvex::Core {

namespace detail {
class SequenceState;
}

/// Reads a stream of JSON documents one after another: JSON Lines, documents separated by any
/// whitespace or by nothing (`[1][2]`), and RFC 7464 sequences (a record separator 0x1E before
/// each text). Each document is read as JsonSerializer::Deserialize reads a text, with the same
/// refusals and error information, except that anything may follow it; offsets, lines and
/// columns count from where the stream stood when the reader began.
///
/// Like Deserialize, it reads a buffered stream's window itself and calls GetSize and Read(p, 1)
/// once per byte on any other stream, and holds the one byte it has read ahead between documents.
/// Do not read the stream yourself while the reader lives. Not for use by several threads at once.
class ZELDATASTORE_EXPORT JsonSequenceReader {
public:
    /// Reads from `input`, which it holds a reference to; nothing is read until the first Next.
    /// Throws std::invalid_argument for a null `input`.
    explicit JsonSequenceReader(boost::intrusive_ptr<IDataInput> input);
    /// Takes over `other`'s stream and place; `other` reads nothing more (Next returns false).
    JsonSequenceReader(JsonSequenceReader&& other) noexcept;
    JsonSequenceReader& operator=(JsonSequenceReader&& other) noexcept;
    ~JsonSequenceReader();

    /// Reads the next document into `out` and returns true, or returns false at the end of the
    /// input (only whitespace and record separators left, or a zero byte). Throws JsonException
    /// as Deserialize does for a refused document, leaving `out` as it was; after a refusal with
    /// a place (a syntax error, a value too large) Next throws it again until SkipLine is called,
    /// while after "Root object has unsupported type" it goes on with what follows. After an
    /// exception of the stream, std::bad_alloc or a number text too long, the reader's place is
    /// lost and Next returns false. The tree `out` held before is kept, taken apart, and the next
    /// document is built from its memory (the loop that reuses one store allocates little); that
    /// memory is freed as the next document is read or refused, or the end found.
    bool Next(DataStore& out);

    /// Drops the rest of the line the reader stands on, through its line feed, so that reading
    /// goes on with the next line: after a refused document of a JSON Lines input, the line after
    /// the one where it was refused. Exceptions of the stream pass through as from Next.
    void SkipLine();

    /// The line (from 1) on which the document last returned or refused by Next started; 0
    /// before the first.
    std::uint64_t Line() const noexcept;

private:
    std::unique_ptr<detail::SequenceState> state_;
};

}  // namespace Quorvex::Core
