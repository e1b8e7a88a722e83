// zeljson's commands, each given the operands after its name; each returns the exit status.

#pragma once

#include <Quorvex/Core/FileOutput.h>

#include <boost/intrusive_ptr.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zeljson {

// Writes `text` to `out`.
void Print(Quorvex::Core::FileOutput& out, const std::string& text);

// fmt [FILE]: the document in canonical form on `out`. `indent` is empty for the compact form.
int Format(const std::vector<std::string>& files, std::optional<unsigned> indent, bool lines,
           const boost::intrusive_ptr<Quorvex::Core::FileOutput>& out);

// check FILE...: whether every document is accepted.
int Check(const std::vector<std::string>& files, bool lines);

// eq A B: whether the two documents are equal.
int Equal(const std::vector<std::string>& files);

// get POINTER [FILE]: the value at a pointer on `out`.
int Get(const std::vector<std::string>& operands, bool lines,
        const boost::intrusive_ptr<Quorvex::Core::FileOutput>& out);

// Where the value at a pointer begins in the text, as FILE:LINE:COLUMN on standard output.
int Where(const std::vector<std::string>& operands,
          const boost::intrusive_ptr<Quorvex::Core::FileOutput>& out);

}  // namespace zeljson
