// Verdicts on the public JSON test corpora, and the round-trip property on every document that
// is accepted. The corpora live outside the repository, in the folder named by ZEL_DATA_DIR.

#include <Quorvex/Core/JsonSerializer.h>

#include "JsonErrorInfo.h"
#include "Trees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Quorvex::Core::DataStore;
using Quorvex::Core::JsonSerializer;

namespace {

const char* DataDir() {
    const char* root = std::getenv("ZEL_DATA_DIR");
    return root != nullptr ? root : "";
}

// The corpus folder under ZEL_DATA_DIR, or an empty path when it is not there.
fs::path Corpus(const char* relative) {
    if (*DataDir() == '\0') return {};
    const fs::path folder = fs::path(DataDir()) / relative;
    return fs::is_directory(folder) ? folder : fs::path();
}

#define ZEL_SKIP_WITHOUT(relative)                                                \
    GTEST_SKIP() << "no " << (relative) << " under ZEL_DATA_DIR (\"" << DataDir() \
                 << "\"); point it at the shared data folder to run this test"

std::vector<fs::path> JsonFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Whether the first token of the text opens an object or an array.
bool ContainerRoot(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && (text[first] == '[' || text[first] == '{');
}

struct Verdict {
    bool accepted = false;
    std::string error;  // the TagParseError of a refusal
    DataStore tree;
};

// Any exception other than a JsonException fails the test: a document is accepted or refused.
Verdict Judge(const std::string& text) {
    Verdict verdict;
    const zeltest::JsonError error = zeltest::CaptureJsonError([&] {
        verdict.tree = JsonSerializer::FromJson(text);
        verdict.accepted = true;
    });
    if (error.raised) verdict.error = error.parseError.value_or("<no TagParseError>");
    return verdict;
}

// Written and read back the tree is equal to itself, and writing it again gives the same bytes.
void ExpectRoundTrip(const DataStore& tree, const std::string& name) {
    const std::string written = JsonSerializer::ToJson(tree);
    const DataStore back = JsonSerializer::FromJson(written);
    EXPECT_TRUE(back == tree) << name << " changed through " << written;
    EXPECT_EQ(JsonSerializer::ToJson(back), written) << name;
}

TEST(Conformance, JsonTestSuite) {
    const fs::path folder = Corpus("JSONTestSuite/test_parsing");
    if (folder.empty()) ZEL_SKIP_WITHOUT("JSONTestSuite/test_parsing");
    const std::vector<fs::path> files = JsonFiles(folder);
    ASSERT_FALSE(files.empty()) << folder;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        const std::string text = Contents(file);
        const Verdict verdict = Judge(text);
        if (StartsWith(name, "n_")) {
            // A scalar root may be refused as such: "123\0" is a complete number, then the end.
            EXPECT_FALSE(verdict.accepted) << name;
            if (ContainerRoot(text)) {
                EXPECT_EQ(verdict.error, "Parse error") << name;
            }
        } else if (StartsWith(name, "y_")) {
            if (ContainerRoot(text))
                EXPECT_TRUE(verdict.accepted) << name << ": " << verdict.error;
            else
                EXPECT_EQ(verdict.error, "Root object has unsupported type") << name;
        }
        if (verdict.accepted) ExpectRoundTrip(verdict.tree, name);
    }
}

TEST(Conformance, JsonChecker) {
    const fs::path folder = Corpus("nativejson/jsonchecker");
    if (folder.empty()) ZEL_SKIP_WITHOUT("nativejson/jsonchecker");
    const std::vector<fs::path> files = JsonFiles(folder);
    ASSERT_FALSE(files.empty()) << folder;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        const Verdict verdict = Judge(Contents(file));
        if (name.find("_EXCLUDE") == std::string::npos) {
            if (StartsWith(name, "pass")) {
                EXPECT_TRUE(verdict.accepted) << name << ": " << verdict.error;
            } else if (StartsWith(name, "fail")) {
                EXPECT_FALSE(verdict.accepted) << name;
            }
        }
        if (verdict.accepted) ExpectRoundTrip(verdict.tree, name);
    }
}

TEST(Conformance, RoundTripFilesAreWrittenAsTheyWere) {
    const fs::path folder = Corpus("nativejson/roundtrip");
    if (folder.empty()) ZEL_SKIP_WITHOUT("nativejson/roundtrip");
    const std::vector<fs::path> files = JsonFiles(folder);
    ASSERT_FALSE(files.empty()) << folder;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        const std::string text = Contents(file);
        const Verdict verdict = Judge(text);
        ASSERT_TRUE(verdict.accepted) << name << ": " << verdict.error;
        ExpectRoundTrip(verdict.tree, name);
        // The files are compact already; only null has no form of its own here.
        std::string expected = text.substr(0, text.find_last_not_of(" \t\r\n") + 1);
        for (std::size_t at; (at = expected.find("null")) != std::string::npos;)
            expected.replace(at, 4, "{}");
        EXPECT_EQ(JsonSerializer::ToJson(verdict.tree), expected) << name;
    }
}

TEST(Conformance, LargeDocumentsRoundTrip) {
    const fs::path folder = Corpus("nativejson");
    if (folder.empty()) ZEL_SKIP_WITHOUT("nativejson");
    const std::vector<fs::path> files = JsonFiles(folder);
    ASSERT_FALSE(files.empty()) << folder;
    for (const fs::path& file : files) {
        const Verdict verdict = Judge(Contents(file));
        ASSERT_TRUE(verdict.accepted) << file << ": " << verdict.error;
        ExpectRoundTrip(verdict.tree, file.filename().string());
    }
}

}  // namespace
