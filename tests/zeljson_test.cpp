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

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ZeljsonTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zeljson_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes `bytes` to a file of the temp dir and returns its path.
    std::string File(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Runs zeljson with `args`, `input` on standard input, standard output into `stdoutPath`
    // (a file of the temp dir when empty).
    Result Run(const std::vector<std::string>& args, const std::string& input = "",
               const std::string& stdoutPath = "") {
        const std::string in = File("stdin", input);
        const std::string out = stdoutPath.empty() ? (dir_ / "stdout").string() : stdoutPath;
        const std::string err = (dir_ / "stderr").string();

        std::vector<std::string> words{ZELJSON_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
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
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Result result;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << ZELJSON_PATH;
            return result;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (stdoutPath.empty()) result.out = Slurp(out);
        result.err = Slurp(err);
        return result;
    }

    fs::path dir_;
};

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
        // doubles in shortest round-trip form; integers keep their kind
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
        EXPECT_EQ(result.out, c.expected + "\n") << c.input;
        EXPECT_EQ(result.err, "") << c.input;
    }
}

TEST_F(ZeljsonTest, FmtReadsStandardInput) {
    const Result result = Run({"fmt", "-"}, "{\"b\":[true],\"a\":0.5}");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "{\"a\":0.5,\"b\":[true]}\n");
}

TEST_F(ZeljsonTest, FmtOfARefusedDocumentPrintsNothingAndExits1) {
    const std::string path = File("bad.json", "[1,]");
    const Result result = Run({"fmt", path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, path + ": Parse error (line 1, column 4)\n");
}

TEST_F(ZeljsonTest, CheckAcceptsGoodDocumentsSilently) {
    const Result result =
        Run({"check", File("a.json", "{}"), File("b.json", " [1, {\"x\": null}]\n"),
             File("c.json", "{}\n\t \r\n")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// The line and column name the offending byte, counted from 1, the column in bytes.
TEST_F(ZeljsonTest, CheckNamesWhyAndWhereADocumentIsRefused) {
    const Case cases[] = {
        {"{\"a\" 1}", "Parse error (line 1, column 6)"},
        {"[1,\n  2,\n  x]", "Parse error (line 3, column 3)"},
        {"{\n\"\xc3\xa9\":tru}", "Parse error (line 2, column 9)"},
        {"[1,]", "Parse error (line 1, column 4)"},
        {"[1] [2]", "Parse error (line 1, column 5)"},
        {"{\"a\":1", "Parse error (line 1, column 7)"},  // at the end of the input
        {"[1\n", "Parse error (line 2, column 1)"},
        {"", "Parse error (line 1, column 1)"},
        {std::string("[1\0]", 4), "Parse error (line 1, column 3)"},  // a zero byte ends it
        {"\xef\xbb\xbf{}", "Parse error (line 1, column 1)"},
        {"\"text\"", "Root object has unsupported type"},
        {" 42 ", "Root object has unsupported type"},
        {"null", "Root object has unsupported type"},
    };
    for (const Case& c : cases) {
        const std::string path = File("doc.json", c.input);
        const Result result = Run({"check", path});
        EXPECT_EQ(result.status, 1) << c.input;
        EXPECT_EQ(result.out, "") << c.input;
        EXPECT_EQ(result.err, path + ": " + c.expected + "\n") << c.input;
    }
}

TEST_F(ZeljsonTest, CheckReportsEveryRefusedFileInTurn) {
    const std::string bad = File("bad.json", "{");
    const std::string good = File("good.json", "[]");
    const std::string scalar = File("scalar.json", "true");
    const Result result = Run({"check", bad, good, scalar});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, bad + ": Parse error (line 1, column 2)\n" + scalar +
                              ": Root object has unsupported type\n");

    const Result piped = Run({"check", "-"}, "[\n1,\n2\n");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "-: Parse error (line 4, column 1)\n");
}

TEST_F(ZeljsonTest, CheckRefusesTooDeepNestingWithoutCrashing) {
    const std::string limit = std::string(1024, '[') + std::string(1024, ']');
    EXPECT_EQ(Run({"check", File("limit.json", limit)}).status, 0);

    const std::string deeper = std::string(1025, '[') + std::string(1025, ']');
    const Result refused = Run({"check", File("deeper.json", deeper)});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(": Parse error (line 1, column "), std::string::npos) << refused.err;

    EXPECT_EQ(Run({"check", "-"}, std::string(5'000'000, '[')).status, 1);
}

TEST_F(ZeljsonTest, EqComparesByValue) {
    struct EqCase {
        const char* a;
        const char* b;
        int status;
    };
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
        EXPECT_EQ(result.out + result.err, "") << c.a << " vs " << c.b;
    }
}

TEST_F(ZeljsonTest, EqOfARefusedDocumentIsNotAnAnswer) {
    const std::string bad = File("bad.json", "[1");
    const Result result = Run({"eq", bad, "-"}, "[1]");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, bad + ": Parse error (line 1, column 3)\n");
}

TEST_F(ZeljsonTest, TroubleExits2WithAMessageNamingIt) {
    const std::string good = File("good.json", "{}");
    const std::string missing = (dir_ / "missing.json").string();
    const std::string dir = dir_.string();
    struct TroubleCase {
        std::vector<std::string> args;
        std::string message;  // the first line of standard error
    };
    const TroubleCase cases[] = {
        {{}, "zeljson: missing command (fmt, check or eq)"},
        {{"fmt"}, "zeljson: fmt: missing FILE"},
        {{"fmt", good, good}, "zeljson: fmt: expects one FILE, got 2"},
        {{"check"}, "zeljson: check: missing FILE"},
        {{"eq", good}, "zeljson: eq: expects two FILEs, got 1"},
        {{"sort", good}, "zeljson: unknown command 'sort' (fmt, check or eq)"},
        {{"--frobnicate", "fmt", good}, "zeljson: unknown option '--frobnicate'"},
        {{"fmt", missing}, "zeljson: " + missing + ": cannot open: No such file or directory"},
        {{"check", good, dir}, "zeljson: " + dir + ": cannot read: Is a directory"},
        {{"eq", good, "/dev/null"}, "zeljson: /dev/null: cannot read: not a regular file"},
    };
    for (const TroubleCase& c : cases) {
        const Result result = Run(c.args);
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.message);
    }
}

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

    const Result verbose = Run({"-v", "fmt", doc});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, "[1]\n");
    std::vector<std::string> lines;
    std::istringstream err(verbose.err);
    for (std::string line; std::getline(err, line);)
        lines.push_back(line.substr(line.find("] ") + 2));
    EXPECT_EQ(lines, (std::vector<std::string>{"Json reading...", "Json reading done",
                                               "Json writing...", "Json writing done"}));
}

TEST_F(ZeljsonTest, HelpAndVersion) {
    const Result help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: zeljson", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    const Result version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zeljson " ZELJSON_VERSION "\n");
}

}  // namespace
