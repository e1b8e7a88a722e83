// Runs the built zeljson tool and checks its output, messages and exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves the declaration of this variable to the program. Spawn hands it to the child, which
// thereby runs with the environment of the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    // Stays empty when the caller chose a path for standard output, because Spawn does not read
    // that path back.
    std::string out;
    std::string err;
};

// Reads in binary mode, so that line ends and zero bytes arrive unchanged. For an empty file the
// insertion sets the fail bit on `text`, which does not matter: str() still returns "".
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a temporary directory of its own. File fills it, Run and Shell assemble a
// command line, and both end in Spawn, which waits for the child and reads back what it wrote.
// Spawn uses the names "stdin", "stdout" and "stderr" in that directory, so a test should not use
// them for its documents.
class ZeljsonTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zeljson_test.XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // `pattern` holds the real name afterwards. A failure here keeps the test body from
        // running.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes `bytes` to a file of the temp dir and returns its path.
    std::string File(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a child can open it. Writing to the same name again replaces the
        // contents; the loops over cases depend on that.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Runs zeljson with `args`, `input` on standard input, standard output into `stdoutPath`
    // (a file of the temp dir when empty).
    Result Run(const std::vector<std::string>& args, const std::string& input = "",
               const std::string& stdoutPath = "") {
        std::vector<std::string> words{ZELJSON_PATH};
        words.insert(words.end(), args.begin(), args.end());
        return Spawn(words, input, stdoutPath);
    }

    // Runs `script` in bash, with $0 the path of zeljson and $1... `args`.
    Result Shell(const std::string& script, const std::vector<std::string>& args) {
        // bash gives the first word after the script to $0 and the rest to $1 onwards, hence the
        // tool's path directly behind the script.
        std::vector<std::string> words{"/bin/bash", "-c", script, ZELJSON_PATH};
        words.insert(words.end(), args.begin(), args.end());
        return Spawn(words, "", "");
    }

    // Runs one program to its end with its three standard streams tied to files. With files in
    // place of pipes neither side can block on the other, however long the input or output is.
    // `words` is taken by value because argv needs writable characters.
    Result Spawn(std::vector<std::string> words, const std::string& input,
                 const std::string& stdoutPath) {
        // Written even for empty input, so a child that reads standard input meets the end at once
        // instead of waiting on the input of the test run.
        const std::string in = File("stdin", input);
        const std::string out = stdoutPath.empty() ? (dir_ / "stdout").string() : stdoutPath;
        const std::string err = (dir_ / "stderr").string();

        std::vector<char*> argv;
        // argv points into the strings of `words`, so the loop goes by reference and `words` must
        // not change until the child has started. The null pointer after the last word is what
        // ends the list for the child.
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        // posix_spawn does not search PATH, so the first word must be a path. It returns the error
        // number itself, and zero means success.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Result result;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            // The status is still -1 here, so the caller's own check of the exit status fails as
            // well.
            return result;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal did not exit normally and leaves the status at -1. That lets
        // the nesting test tell a crash from the orderly exit status 1.
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        // A path given by the caller is not read back: /dev/full, for one, delivers zero bytes
        // without end.
        if (stdoutPath.empty()) result.out = Slurp(out);
        result.err = Slurp(err);
        return result;
    }

    fs::path dir_;
};

// `expected` means what each test makes of it: the whole output, the output without its line feed,
// or the part of a message behind the file name. Both fields are std::string because some inputs
// hold zero bytes, where a plain C string would end.
struct Case {
    std::string input;
    std::string expected;
};

TEST_F(ZeljsonTest, FmtWritesTheCanonicalCompactForm) {
    const Case cases[] = {
        // members in ascending byte order, whatever order and spacing they came in
        {"{ \"b\" : 1 , \"a\":2,\"A\":3,\"aa\":4,\"\":5,\"\xc3\xa9\":6,\"z\":7 }",
         "{\"\":5,\"A\":3,\"a\":2,\"aa\":4,\"b\":1,\"z\":7,\"\xc3\xa9\":6}"},
        {"\n[ 1 ,[ ],{ },true,false,null ]\n", "[1,[],{},true,false,{}]"},
        // escapes: named ones kept, other control bytes as \u, the rest as raw UTF-8
        {R"(["\u0041\n\t\r\b\f\"\\\/\u0001\u001f\u00e9\ud83d\ude00"])",
         "[\"A\\n\\t\\r\\b\\f\\\"\\\\/\\u0001\\u001F\xc3\xa9\xf0\x9f\x98\x80\"]"},
        // a zero byte survives in values and names
        {R"({"k\u0000":"a\u0000b","k":1})", R"({"k":1,"k\u0000":"a\u0000b"})"},
        // doubles in RapidJSON's digits, which read back exactly; integers keep their kind
        {"[0.1,1e300,-0.0,1.0,2.5e-8,1E2,123456789012345678901234567890,4.9e-324]",
         "[0.1,1e300,-0.0,1.0,2.5e-8,100.0,1.2345678901234568e29,5e-324]"},
        {"[9223372036854775807,-9223372036854775808,18446744073709551615,-0]",
         "[9223372036854775807,-9223372036854775808,-1,0]"},
        // repeated names: a later value replaces, a later null keeps, objects merge
        {R"({"a":1,"a":2,"b":3,"b":null,"c":{"x":1},"c":{"y":2}})",
         R"({"a":2,"b":3,"c":{"x":1,"y":2}})"},
    };
    for (const Case& c : cases) {
        const Result result = Run({"fmt", File("doc.json", c.input)});
        EXPECT_EQ(result.status, 0) << c.input;
        // fmt ends its output with a line feed, which the expected texts leave out.
        EXPECT_EQ(result.out, c.expected + "\n") << c.input;
        EXPECT_EQ(result.err, "") << c.input;
    }
}

// Leaving out the file and giving "-" must behave alike, and in both cases messages call the input
// "-".
TEST_F(ZeljsonTest, FmtReadsStandardInputWithoutFileOrWithDash) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"fmt", "-"}, {"fmt"}}) {
        const Result result = Run(args, "{\"b\":[true],\"a\":0.5}");
        EXPECT_EQ(result.status, 0) << args.size();
        EXPECT_EQ(result.out, "{\"a\":0.5,\"b\":[true]}\n") << args.size();

        // Column 4 is the closing bracket, the byte at which a value was due after the comma.
        // Standard output stays empty, so a refusal must not leave part of a document behind.
        const Result refused = Run(args, "[1,]");
        EXPECT_EQ(refused.status, 1) << args.size();
        EXPECT_EQ(refused.out, "") << args.size();
        EXPECT_EQ(refused.err, "-:1:4: Parse error: invalid value\n") << args.size();
    }
}

TEST_F(ZeljsonTest, FmtIndentPrintsTheIndentedForm) {
    const std::string doc = File("doc.json", R"({"b":[1,{},[],"s"],"a":{"x":null}})");
    // `input` holds the value of N here, not a document. An N of 0 still breaks lines and puts a
    // space after each colon, so it differs from the compact form. Empty objects and arrays stay
    // on one line at any N.
    const Case cases[] = {
        {"2",
         "{\n  \"a\": {\n    \"x\": {}\n  },\n  \"b\": [\n    1,\n    {},\n    [],\n"
         "    \"s\"\n  ]\n}\n"},
        {"0", "{\n\"a\": {\n\"x\": {}\n},\n\"b\": [\n1,\n{},\n[],\n\"s\"\n]\n}\n"},
    };
    for (const Case& c : cases) {
        // Tries both spellings of the option, the second one ahead of the command, so its position
        // must not matter.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"fmt", "--indent", c.input, doc},
              {"--indent=" + c.input, "fmt", doc}}) {
            const Result result = Run(args);
            EXPECT_EQ(result.status, 0) << c.input;
            EXPECT_EQ(result.out, c.expected) << c.input;
            EXPECT_EQ(result.err, "") << c.input;
        }
    }
    // 32 is the largest N allowed; 33 is among the refused arguments in
    // TroubleExits2WithAMessageNamingIt.
    const Result piped = Run({"fmt", "--indent", "32"}, "[[]]");
    EXPECT_EQ(piped.out, "[\n" + std::string(32, ' ') + "[]\n]\n");
}

TEST_F(ZeljsonTest, FmtOfARefusedDocumentPrintsNothingAndExits1) {
    const std::string path = File("bad.json", "[1,]");
    const Result result = Run({"fmt", path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, path + ":1:4: Parse error: invalid value\n");
}

TEST_F(ZeljsonTest, CheckAcceptsGoodDocumentsSilently) {
    // Several files in one call, with white space before and after the root value, none of which
    // counts as a fault.
    const Result result =
        Run({"check", File("a.json", "{}"), File("b.json", " [1, {\"x\": null}]\n"),
             File("c.json", "{}\n\t \r\n")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// FILE:LINE:COLUMN of the offending byte, counted from 1, the column in bytes; FILE: alone where
// the refusal has no place. A file and standard input say the same.
TEST_F(ZeljsonTest, CheckNamesWhyAndWhereADocumentIsRefused) {
    // Some places worked out: in {"a" 1} the 1 is byte 6, where a colon was due. In the line with
    // "\xc3\xa9" that letter takes two columns, which puts the closing brace at 9. Input that
    // stops early is reported one past its last byte, so {"a":1 with 6 bytes gives column 7. A
    // number out of range is placed at its first digit, a bad escape at the byte behind the
    // backslash. A byte order mark is not skipped.
    const Case cases[] = {
        {"{\"a\" 1}", ":1:6: Parse error: missing a colon after an object member's name"},
        {"[1,\n  2,\n  x]", ":3:3: Parse error: invalid value"},
        {"{\n\"\xc3\xa9\":tru}", ":2:9: Parse error: invalid value"},
        {"[1,]", ":1:4: Parse error: invalid value"},
        {"[1] [2]",
         ":1:5: Parse error: more text after the root value (--lines reads one document after "
         "another)"},
        {"{\"a\":1", ":1:7: Parse error: unexpected end of input"},
        {"[1\n", ":2:1: Parse error: unexpected end of input"},
        {"", ":1:1: Parse error: unexpected end of input"},
        {"\xef\xbb\xbf{}", ":1:1: Parse error: invalid value"},
        {"[\n 1,\n 1e400]", ":3:2: Parse error: number out of range"},
        {"{\"a\":\"\\q\"}", ":1:8: Parse error: invalid escape in a string"},
        {"\"text\"", ": Root object has unsupported type"},
        {" 42 ", ": Root object has unsupported type"},
        {"null", ": Root object has unsupported type"},
    };
    for (const Case& c : cases) {
        const std::string path = File("doc.json", c.input);
        const Result result = Run({"check", path});
        EXPECT_EQ(result.status, 1) << c.input;
        EXPECT_EQ(result.out, "") << c.input;
        EXPECT_EQ(result.err, path + c.expected + "\n") << c.input;

        // The same document through standard input must give the same message, with "-" in place
        // of the path.
        const Result piped = Run({"check", "-"}, c.input);
        EXPECT_EQ(piped.status, 1) << c.input;
        EXPECT_EQ(piped.err, "-" + c.expected + "\n") << c.input;
    }
}

// The reader takes a zero byte as the end of the input; the tool refuses one that more input
// follows, wherever the reader stopped, and accepts one that ends the input.
TEST_F(ZeljsonTest, ZeroByteBeforeTheEndIsRefused) {
    using namespace std::string_literals;
    const std::string chunk(64 * 1024, ' ');  // what one read of standard input brings
    const Case cases[] = {
        {"[1,2]\0garbage"s, ":1:6"},
        {"[1\0]"s, ":1:3"},  // the reader fails at the zero byte
        {"{\"a\":\"x\0y\"}"s, ":1:8"},
        {"\n[1]\n \0\n"s, ":3:2"},
        {"42\0x"s, ":1:3"},                                   // before the root is refused
        {"[]" + chunk.substr(3) + "\0x"s, ":1:65536"},        // the last byte of a read
        {"[]" + chunk.substr(2) + "\0x"s, ":1:65537"},        // the first byte of a read
        {std::string(70'000, '\n') + "[] \0x"s, ":70001:4"},  // lines counted across reads
    };
    const char* const reason = ": Parse error: zero byte before the end of the input\n";
    for (const Case& c : cases) {
        const std::string path = File("doc.json", c.input);
        const std::string good = File("good.json", "[]");
        const Result check = Run({"check", path});
        EXPECT_EQ(check.status, 1) << c.expected;
        EXPECT_EQ(check.err, path + c.expected + reason) << c.expected;

        const Result piped = Run({"check", "-"}, c.input);
        EXPECT_EQ(piped.status, 1) << c.expected;
        EXPECT_EQ(piped.err, "-" + c.expected + reason) << c.expected;

        const Result fmt = Run({"fmt", path});
        EXPECT_EQ(fmt.status, 1) << c.expected;
        EXPECT_EQ(fmt.out, "") << c.expected;
        EXPECT_EQ(fmt.err, check.err) << c.expected;

        const Result eq = Run({"eq", path, good});
        // eq uses status 1 for "not equal", so a document it can't accept must give 2, though the
        // message is the one check prints.
        EXPECT_EQ(eq.status, 2) << c.expected;
        EXPECT_EQ(eq.err, check.err) << c.expected;
    }

    // The last input is exactly 65536 bytes long with the zero at its end. It fills one whole
    // read, so just a further read can show that nothing follows.
    for (const std::string& input : {"[1]\0"s, "{} \n\0"s, "[]" + chunk.substr(3) + "\0"s}) {
        EXPECT_EQ(Run({"check", File("doc.json", input)}).status, 0) << input.size();
        EXPECT_EQ(Run({"check", "-"}, input).status, 0) << input.size();
    }
}

// Anything that is not a regular file is read as it comes, as standard input is.
TEST_F(ZeljsonTest, PipesAndDevicesReadLikeStandardInput) {
    struct Source {
        const char* what;
        const char* script;  // $0 zeljson, $1 the command, $2 a file holding the document
        // For process substitution bash makes up a path of its own, so the name can't be known
        // here and the check drops it.
        std::string name;    // in messages; empty when the shell chooses it
    };
    const std::string fifo = (dir_ / "fifo").string();
    const Source sources[] = {
        {"pipe", R"(cat "$2" | "$0" "$1" -)", "-"},
        {"/dev/stdin", R"(cat "$2" | "$0" "$1" /dev/stdin)", "/dev/stdin"},
        {"process substitution", R"("$0" "$1" <(cat "$2"))", ""},
        // the writer is a child of the shell, and the tool waits for it in open
        {"FIFO", R"(mkfifo "$3" && { cat "$2" > "$3" & } && "$0" "$1" "$3")", fifo},
    };
    // Longer than a pipe holds, so the tool reads it in many pieces.
    std::string lines = "[\n";
    for (int i = 0; i < 100'000; ++i) lines += "1,\n";
    const std::string good = File("good.json", lines + "{\"b\":[2],\"a\":1}]");
    const std::string bad = File("bad.json", lines + "x]");
    std::string expected = "[";
    for (int i = 0; i < 100'000; ++i) expected += "1,";
    expected += "{\"a\":1,\"b\":[2]}]\n";

    for (const Source& source : sources) {
        // mkfifo fails if the path exists, so the FIFO of an earlier run has to go first. Removing
        // a path that is not there is no error.
        fs::remove(fifo);
        const Result fmt = Shell(source.script, {"fmt", good, fifo});
        EXPECT_EQ(fmt.status, 0) << source.what;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, about 200,000
        // bytes each, on a mismatch.
        EXPECT_TRUE(fmt.out == expected) << source.what;
        EXPECT_EQ(fmt.err, "") << source.what;

        fs::remove(fifo);
        const Result check = Shell(source.script, {"check", bad, fifo});
        EXPECT_EQ(check.status, 1) << source.what;
        const std::string where = ":100002:1: Parse error: invalid value\n";
        // Without a known name, the message is compared from its first colon on.
        if (source.name.empty())
            EXPECT_EQ(check.err.substr(check.err.find(':')), where) << source.what;
        else
            EXPECT_EQ(check.err, source.name + where) << source.what;
    }

    // The device ends at once, so it is refused just like an empty document.
    const Result device = Run({"check", "/dev/null"});
    EXPECT_EQ(device.status, 1);
    EXPECT_EQ(device.err, "/dev/null:1:1: Parse error: unexpected end of input\n");
}

// /proc files report size 0 and are read whole all the same. A process's name is one, and it
// holds JSON when the tool runs under a name that is JSON.
TEST_F(ZeljsonTest, FilesOfUnknownSizeAreReadWhole) {
    // The file holds the name of the process that reads it, here one starting with z, which can't
    // begin a JSON value.
    const Result plain = Run({"check", "/proc/self/comm"});  // "zeljson"
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, "/proc/self/comm:1:1: Parse error: invalid value\n");

    // Linux takes the process name from the last part of the path that was started, and for a
    // symbolic link that is the link's own name. It keeps at most 15 bytes; this name has 11 and
    // survives whole.
    const fs::path named = dir_ / "{\"a\":[1,2]}";
    fs::create_symlink(ZELJSON_PATH, named);
    // Calls Spawn directly because Run would start the tool under its usual path and so under its
    // usual name.
    const Result fmt = Spawn({named.string(), "fmt", "/proc/self/comm"}, "", "");
    EXPECT_EQ(fmt.status, 0) << fmt.err;
    EXPECT_EQ(fmt.out, "{\"a\":[1,2]}\n");
}

TEST_F(ZeljsonTest, CheckReportsEveryRefusedFileInTurn) {
    const std::string bad = File("bad.json", "{");
    const std::string good = File("good.json", "[]");
    const std::string scalar = File("scalar.json", "true");
    // The refused file comes first and a good one sits between the two bad ones, which shows that
    // check neither stops at a refusal nor mentions a file it accepts.
    const Result result = Run({"check", bad, good, scalar});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, bad + ":1:2: Parse error: unexpected end of input\n" + scalar +
                              ": Root object has unsupported type\n");
}

// Exit 1 says what the documents are; input that could not be read leaves that unsaid.
TEST_F(ZeljsonTest, UnreadableInputWinsOverARefusedDocument) {
    const std::string bad = File("bad.json", "[1,]");
    const std::string dir = dir_.string();
    const std::string refused = bad + ":1:4: Parse error: invalid value\n";
    // A directory can be opened for reading, but the read itself fails, hence "cannot read" and
    // not "cannot open". Messages about trouble start with the tool's name; refusals start with
    // the path of the document.
    const std::string unreadable = "zeljson: " + dir + ": cannot read: Is a directory\n";

    // Both orders are tried, because a status taken from just the first or the last file would
    // pass one of them.
    const Result first = Run({"check", dir, bad});
    EXPECT_EQ(first.status, 2);
    EXPECT_EQ(first.err, unreadable + refused);
    const Result last = Run({"check", bad, dir});
    EXPECT_EQ(last.status, 2);
    EXPECT_EQ(last.err, refused + unreadable);
}

TEST_F(ZeljsonTest, CheckRefusesTooDeepNestingWithoutCrashing) {
    // Exactly at the limit: 1024 open arrays are accepted. The next document has one more, and it
    // is refused at column 1025, the bracket that goes too deep.
    const std::string limit = std::string(1024, '[') + std::string(1024, ']');
    EXPECT_EQ(Run({"check", File("limit.json", limit)}).status, 0);

    const std::string deeper = std::string(1025, '[') + std::string(1025, ']');
    const std::string path = File("deeper.json", deeper);
    const Result refused = Run({"check", path});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, path + ":1:1025: Parse error: nesting deeper than 1024\n");

    // Five million levels would exhaust the stack of a reader that recursed without a limit. Such
    // a crash would show as -1, so the demand for 1 also shows that the tool exited in order.
    EXPECT_EQ(Run({"check", "-"}, std::string(5'000'000, '[')).status, 1);
}

TEST_F(ZeljsonTest, EqComparesByValue) {
    struct EqCase {
        const char* a;
        const char* b;
        int status;
    };
    // 1.0000000000000002 is 1 + 2^-52, just within the tolerance, while 1.0000000000000007 is 1 +
    // 3 * 2^-52 and so outside it. An integer never equals a double, even when both are 1. [null]
    // equals [{}] because a null is read as an empty value.
    const EqCase cases[] = {
        {R"({"a":[1,2.5,"x"],"b":{}})", "{ \"b\" : { } ,\n\"a\":[1,25e-1,\"x\"] }", 0},
        {"[1]", "[1.0]", 1},  // kinds are strict
        {"[1]", "[2]", 1},
        {"[1,2]", "[1]", 1},
        {R"({"a":1})", R"({"b":1})", 1},
        {"[null]", "[{}]", 0},
        // doubles within a relative 2^-52 are equal, at any depth
        {R"({"x":[1.0]})", R"({"x":[1.0000000000000002]})", 0},
        {"[1.0]", "[1.0000000000000007]", 1},
        {"[-1.0]", "[-1.0000000000000002]", 0},
    };
    for (const EqCase& c : cases) {
        const Result result = Run({"eq", File("a.json", c.a), File("b.json", c.b)});
        EXPECT_EQ(result.status, c.status) << c.a << " vs " << c.b;
        // The answer is in the exit status alone, so both streams must be empty for equal and for
        // different documents.
        EXPECT_EQ(result.out + result.err, "") << c.a << " vs " << c.b;
    }
}

TEST_F(ZeljsonTest, EqOfARefusedDocumentIsNotAnAnswer) {
    const std::string bad = File("bad.json", "[1");
    const Result result = Run({"eq", bad, "-"}, "[1]");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, bad + ":1:3: Parse error: unexpected end of input\n");

    const std::string scalar = File("scalar.json", "1");
    // Both operands are refused and both are reported, so the second file is still read after the
    // first has failed.
    const Result both = Run({"eq", bad, scalar});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, bad + ":1:3: Parse error: unexpected end of input\n" + scalar +
                            ": Root object has unsupported type\n");
}

TEST_F(ZeljsonTest, GetPrintsTheValueAtAPointerCompact) {
    const std::string doc =
        File("doc.json", R"({"a":[1,{"b":"x\ny\u0001"}],"m~n":2.5,"c/d":true,)"
                         R"("":{"":-0.0},"n":null,"big":-9223372036854775808})");
    struct GetCase {
        const char* pointer;
        const char* out;  // with its line feed; empty when nothing is printed
        int status;
    };
    // In a pointer ~0 stands for ~ and ~1 for a slash, so /m~0n reaches "m~n" and /c~1d reaches
    // "c/d". An empty pointer is the whole document, "/" the member with the empty name, and "//"
    // the empty name inside that one. An index with a leading zero, the "-" form and a step into a
    // number all find nothing.
    const GetCase cases[] = {
        {"",
         R"({"":{"":-0.0},"a":[1,{"b":"x\ny\u0001"}],"big":-9223372036854775808,)"
         R"("c/d":true,"m~n":2.5,"n":{}})"
         "\n",
         0},
        {"/a",
         R"([1,{"b":"x\ny\u0001"}])"
         "\n",
         0},
        {"/a/1/b",
         R"("x\ny\u0001")"
         "\n",
         0},
        {"/a/0", "1\n", 0},
        {"/m~0n", "2.5\n", 0},
        {"/c~1d", "true\n", 0},
        {"/", "{\"\":-0.0}\n", 0},
        {"//", "-0.0\n", 0},
        {"/n", "{}\n", 0},
        {"/big", "-9223372036854775808\n", 0},
        {"/a/2", "", 1},
        {"/a/01", "", 1},
        {"/a/-", "", 1},
        {"/m~0n/x", "", 1},
        {"/zz", "", 1},
    };
    for (const GetCase& c : cases) {
        const Result result = Run({"get", c.pointer, doc});
        EXPECT_EQ(result.status, c.status) << c.pointer;
        EXPECT_EQ(result.out, c.out) << c.pointer;
        // The message repeats the pointer as it was typed, with its ~ escapes left in place.
        EXPECT_EQ(result.err, c.status == 0 ? "" : doc + ": no value at '" + c.pointer + "'\n")
            << c.pointer;
    }

    const Result piped = Run({"get", "/1"}, "[0,[\"s\"]]");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "[\"s\"]\n");

    // A refused document has no values, and that is not the answer "nothing there".
    const Result refused = Run({"get", "/a", File("bad.json", "{\"a\":1,}")});
    // Status 1 already means "no value there", so a refused document gives 2 for get, unlike for
    // check and fmt.
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
}

TEST_F(ZeljsonTest, WherePrintsTheLineAndColumnOfAValue) {
    const std::string doc =
        File("doc.json", "{\"a\": [1,\n    {\"b\": \"x\"}],\n \"a\": [2, 3]}\n");
    struct WhereCase {
        const char* pointer;
        const char* place;  // empty when nothing is there
    };
    const WhereCase cases[] = {
        {"", "1:1"}, {"/a", "3:7"}, {"/a/1", "3:11"}, {"/a/2", ""}, {"/b", ""},
    };
    for (const WhereCase& c : cases) {
        const Result result = Run({"where", c.pointer, doc});
        // An empty place marks a pointer that finds nothing; it switches the expected status,
        // output and message together.
        const bool found = *c.place != '\0';
        EXPECT_EQ(result.status, found ? 0 : 1) << c.pointer;
        EXPECT_EQ(result.out, found ? doc + ":" + c.place + "\n" : "") << c.pointer;
        EXPECT_EQ(result.err, found ? "" : doc + ": no value at '" + c.pointer + "'\n")
            << c.pointer;
    }
    const Result piped = Run({"where", "/1/0"}, "[0,\n [\"s\"]]");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "-:2:3\n");

    // A refused document is reported as check reports it; a malformed pointer before any reading.
    const std::string bad = File("bad.json", "{\"a\":1,\n}");
    const Result refused = Run({"where", "/a", bad});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, bad + ":2:1: Parse error: missing a name for an object member\n");
    // The length is given because the constructor would otherwise stop at the zero byte: seven
    // bytes of document, the zero and the x make nine.
    const Result zero = Run({"where", "/a", File("zero.json", std::string("{\"a\":1}\0x", 9))});
    EXPECT_EQ(zero.status, 2);
    // A zero byte that ends the input ends the document, as check has it.
    const Result last = Run({"where", "/a", File("last.json", std::string("{\"a\":1}\0", 8))});
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.out, dir_.string() + "/last.json:1:6\n");
    // The file does not exist, yet the message is about the pointer, which proves that the pointer
    // is checked before the file is opened. The comparison covers the first line of the message.
    const Result malformed = Run({"where", "a", (dir_ / "missing.json").string()});
    EXPECT_EQ(malformed.status, 2);
    EXPECT_EQ(malformed.err.substr(0, malformed.err.find('\n')),
              "zeljson: where: malformed JSON pointer \"a\": it does not start with '/'");
    const Result missing = Run({"where", "/a", (dir_ / "missing.json").string()});
    EXPECT_EQ(missing.status, 2);
}

// where places a zero byte before the end as check does, and checks its operands as get does.
TEST_F(ZeljsonTest, WhereRefusesAsCheckAndGetDo) {
    const std::string zero = File("zero.json", std::string("{\"a\":\n 1}\0x", 11));
    const Result where = Run({"where", "/a", zero});
    EXPECT_EQ(where.status, 2);
    EXPECT_EQ(where.err, zero + ":2:4: Parse error: zero byte before the end of the input\n");
    EXPECT_EQ(where.err, Run({"check", zero}).err);

    const std::string good = File("good.json", "{}");
    const Result missing = Run({"where"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.substr(0, missing.err.find('\n')), "zeljson: where: missing POINTER");
    const Result extra = Run({"where", "/a", good, good});
    EXPECT_EQ(extra.status, 2);
    EXPECT_EQ(extra.err.substr(0, extra.err.find('\n')),
              "zeljson: where: expects a POINTER and one FILE, got 2 FILEs");
}

TEST_F(ZeljsonTest, TroubleExits2WithAMessageNamingIt) {
    const std::string good = File("good.json", "{}");
    const std::string missing = (dir_ / "missing.json").string();
    const std::string dir = dir_.string();
    struct TroubleCase {
        std::vector<std::string> args;
        std::string message;  // the first line of standard error
    };
    // Each row has a single fault, and the message has to name it. Where a row gives "-" twice,
    // the first use would drain standard input and leave nothing for the second. Where the pointer
    // is malformed and the file is missing too, the pointer must win.
    const TroubleCase cases[] = {
        {{}, "zeljson: missing command (fmt, check, eq, get or where)"},
        {{"fmt", good, good}, "zeljson: fmt: expects one FILE, got 2"},
        {{"check"}, "zeljson: check: missing FILE"},
        {{"eq", good}, "zeljson: eq: expects two FILEs, got 1"},
        {{"eq", "-", "-"}, "zeljson: eq: standard input ('-') can be read only once"},
        {{"check", good, "-", good, "-"},
         "zeljson: check: standard input ('-') can be read only once"},
        {{"--help", "extra"}, "zeljson: --help takes no other arguments"},
        {{"fmt", good, "--version"}, "zeljson: --version takes no other arguments"},
        {{"sort", good}, "zeljson: unknown command 'sort' (fmt, check, eq, get or where)"},
        {{"--frobnicate", "fmt", good}, "zeljson: unknown option '--frobnicate'"},
        {{"fmt", "--indent"}, "zeljson: --indent: missing N"},
        {{"fmt", "--indent", "33", good}, "zeljson: --indent: expects N from 0 to 32, got '33'"},
        {{"fmt", "--indent=-1", good}, "zeljson: --indent: expects N from 0 to 32, got '-1'"},
        {{"fmt", "--indent", "x", good}, "zeljson: --indent: expects N from 0 to 32, got 'x'"},
        {{"check", "--indent", "2", good}, "zeljson: --indent: only fmt indents"},
        {{"get"}, "zeljson: get: missing POINTER"},
        {{"get", "/a", good, good}, "zeljson: get: expects a POINTER and one FILE, got 2 FILEs"},
        // the pointer is looked at first, before any input is read
        {{"get", "a", missing},
         "zeljson: get: malformed JSON pointer \"a\": it does not start with '/'"},
        {{"get", "/~2", good},
         "zeljson: get: malformed JSON pointer \"/~2\": '~' is not followed by '0' or '1'"},
        {{"fmt", missing}, "zeljson: " + missing + ": cannot open: No such file or directory"},
        {{"check", good, dir}, "zeljson: " + dir + ": cannot read: Is a directory"},
        {{"eq", good, dir + "/nowhere/x.json"},
         "zeljson: " + dir + "/nowhere/x.json: cannot open: No such file or directory"},
    };
    for (const TroubleCase& c : cases) {
        const Result result = Run(c.args);
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        // Compares the first line alone, so that any further text behind it does not matter; with
        // no line feed present, substr keeps the whole string.
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.message);
    }
}

// /dev/full accepts being opened and fails each write for lack of space. A short output such as
// [1] may sit in a buffer until the end, so the tool has to notice a failed final flush as well as
// a failed write in between.
TEST_F(ZeljsonTest, FailedOutputExits2) {
    const std::string small = File("small.json", "[1]");
    // Larger than the output buffer, so the failure surfaces in the middle of writing.
    const std::string large = File("large.json", "[\"" + std::string(200'000, 'x') + "\"]");
    const char* const message = "zeljson: standard output: write failed: No space left on device\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"fmt", small}, {"fmt", large}, {"--help"}, {"--version"}}) {
        const Result result = Run(args, "", "/dev/full");
        EXPECT_EQ(result.status, 2) << args[0];
        EXPECT_EQ(result.err, message) << args[0];
    }
}

TEST_F(ZeljsonTest, VerboseLogsEachOperationToStandardError) {
    const std::string doc = File("doc.json", "[1]");
    const Result quiet = Run({"fmt", doc});
    EXPECT_EQ(quiet.err, "");

    // Logging must not touch standard output, which is why the printed document is checked along
    // with the log.
    const Result verbose = Run({"-v", "fmt", doc});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, "[1]\n");
    std::vector<std::string> lines;
    std::istringstream err(verbose.err);
    // Cuts the prefix that ends in "] " from each log line and compares the rest, so what stands
    // inside the prefix is left open.
    for (std::string line; std::getline(err, line);)
        lines.push_back(line.substr(line.find("] ") + 2));
    EXPECT_EQ(lines, (std::vector<std::string>{"Json reading...", "Json reading done",
                                               "Json writing...", "Json writing done"}));
}

// --lines: every document of a sequence, the good ones printed, every refused one reported with
// its place counted from the start of the input, and reading going on with the next line.
TEST_F(ZeljsonTest, LinesReadEveryDocumentAndReportEachRefusedOne) {
    const std::string input =
        "{\"a\": 1}\n"
        "{\"a\" 2}\n"  // line 2: refused
        "{\"a\": [3]}\n"
        "\"scalar\"\n"              // line 4: refused, without a place
        "{\"b\": 5}  {\"a\": 6}\n"  // two documents on line 5, the first without "a"
        "[1,\n2]\n";                // lines 6 and 7, no "a"
    const std::string bad = ":2:6: Parse error: missing a colon after an object member's name\n";
    const std::string scalar = ":4: Root object has unsupported type\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;  // each line after the input's name
    } cases[] = {
        {{"check", "--lines"}, "", bad + scalar},
        {{"fmt", "--lines"}, "{\"a\":1}\n{\"a\":[3]}\n{\"b\":5}\n{\"a\":6}\n[1,2]\n", bad + scalar},
        {{"get", "--lines", "/a"},
         "1\n[3]\n6\n",
         bad + scalar + ":5: no value at '/a'\n" + ":6: no value at '/a'\n"},
    };
    const std::string path = File("records.jsonl", input);
    for (const auto& c : cases) {
        for (const std::string& name : {path, std::string("-")}) {
            SCOPED_TRACE(c.args[0] + " " + name);
            std::vector<std::string> args = c.args;
            args.push_back(name);
            const Result result = Run(args, name == "-" ? input : "");
            // One bad document is enough for status 1, even though the good ones were printed.
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, c.out);
            std::string err = c.err;
            // Puts the input's name in front of each line. `at` moves past the inserted name, then
            // find takes it past the next line feed. The text has to end in a line feed: otherwise
            // find would give npos, the added 1 would wrap to 0, and the loop would not end.
            for (std::size_t at = 0; at < err.size(); at = err.find('\n', at) + 1)
                err.insert(at, name), at += name.size();
            EXPECT_EQ(result.err, err);
        }
    }
}

TEST_F(ZeljsonTest, LinesOfGoodDocumentsExit0WhateverSeparatesThem) {
    // Documents may touch each other, follow a record separator byte (1E) or be split by blank
    // lines and carriage returns. Empty input is a sequence of no documents and passes, although
    // check without --lines refuses it at 1:1.
    const Case cases[] = {
        {"{\"a\":1}\n{\"a\":2}\n", "{\"a\":1}\n{\"a\":2}\n"},
        {"[1][2]", "[1]\n[2]\n"},
        {"\x1E[1]\n\x1E{}\n", "[1]\n{}\n"},
        {"[1]\r\n\r\n  [2]  ", "[1]\n[2]\n"},
        {"", ""},
        {" \n", ""},
    };
    for (const Case& c : cases) {
        const std::string path = File("good.jsonl", c.input);
        const Result fmt = Run({"fmt", "--lines", path});
        EXPECT_EQ(fmt.status, 0) << c.input;
        EXPECT_EQ(fmt.out, c.expected) << c.input;
        EXPECT_EQ(fmt.err, "") << c.input;
        EXPECT_EQ(Run({"check", "--lines", path}).status, 0) << c.input;
        EXPECT_EQ(Run({"check", "--lines", "-"}, c.input).status, 0) << c.input;
    }
    // A document without a value at the pointer is a fault of its own.
    const Result absent = Run({"get", "--lines", "/a"}, "{\"a\":1}\n{}\n");
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "1\n");
    EXPECT_EQ(absent.err, "-:2: no value at '/a'\n");

    // A zero byte that more input follows is refused here too, after the documents before it.
    using namespace std::string_literals;
    const std::string zero = File("zero.jsonl", "[1]\n[2]\0[3]\n"s);
    const Result refused = Run({"fmt", "--lines", zero});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "[1]\n[2]\n");
    EXPECT_EQ(refused.err, zero + ":2:4: Parse error: zero byte before the end of the input\n");
}

TEST_F(ZeljsonTest, LinesIsForCheckFmtAndGetOnly) {
    const std::string doc = File("doc.json", "[1]");
    // Two commands that don't take the option, and one that does but together with --indent, which
    // it excludes. The check asks just that the message mentions --lines, not for its exact words.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"eq", "--lines", doc, doc},
          std::vector<std::string>{"where", "--lines", "/0", doc},
          std::vector<std::string>{"fmt", "--lines", "--indent", "2", doc}}) {
        const Result result = Run(args);
        EXPECT_EQ(result.status, 2) << args[0];
        EXPECT_NE(result.err.find("--lines"), std::string::npos) << result.err;
    }
}

TEST_F(ZeljsonTest, HelpAndVersion) {
    const Result help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    // With a start position of 0, rfind can match only at the very beginning, so this tests for a
    // prefix.
    EXPECT_EQ(help.out.rfind("usage: zeljson", 0), 0u) << help.out;
    // The searched text spans a line break, so it also pins where the help text wraps.
    EXPECT_NE(help.out.find("failed\noutput or out of memory."), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--lines    for check, fmt and get"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const Result version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version is a string literal supplied as a macro and joined to its neighbours by the
    // compiler, so the test has to be built with the same value as the tool.
    EXPECT_EQ(version.out, "zeljson " ZELJSON_VERSION "\n");
}

}  // namespace
