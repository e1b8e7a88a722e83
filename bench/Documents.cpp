#include "Documents.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <utility>

#ifndef ZEL_BENCH_DATA_DIR
#define ZEL_BENCH_DATA_DIR ""
#endif
#ifndef ZEL_BENCH_GENERATED_DIR
#define ZEL_BENCH_GENERATED_DIR ""
#endif

namespace zelbench {

namespace {

std::string Folder(const char* variable, const char* configured) {
    if (const char* dir = std::getenv(variable); dir != nullptr && *dir != '\0') return dir;
    return configured;
}

bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    text = bytes.str();
    return true;
}

// xorshift64*: the same document on every run and machine.
class Random {
public:
    std::uint64_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

void AppendString(std::string& out, Random& random) {
    static const char* const words[] = {"alpha",           "beta",      "gamma",  "delta",
                                        "caf\xc3\xa9",     "\\\"q\\\"", "tab\\t", "line\\n",
                                        "\\u00e9t\\u00e9", "omega"};
    out += '"';
    const std::uint64_t count = 1 + random.Below(6);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i != 0) out += ' ';
        out += words[random.Below(10)];
    }
    out += '"';
}

void AppendNumber(std::string& out, Random& random) {
    char text[40];
    if (random.Below(2) == 0) {
        std::snprintf(
            text, sizeof text, "%lld",
            static_cast<long long>(random.Next() >> random.Below(64)) * (random.Below(2) ? 1 : -1));
    } else {
        const double value = static_cast<double>(random.Next() >> 11) / 9007199254740992.0 *
                             (random.Below(2) ? 1e3 : -1e-3);
        std::snprintf(text, sizeof text, "%.17g", value);
    }
    out += text;
}

void AppendRecord(std::string& out, Random& random, std::uint64_t id) {
    out += "{\"id\":" + std::to_string(id) + ",\"name\":";
    AppendString(out, random);
    out += ",\"active\":";
    out += random.Below(2) ? "true" : "false";
    out += ",\"score\":";
    AppendNumber(out, random);
    out += ",\"tags\":[";
    for (std::uint64_t i = 0, n = random.Below(5); i < n; ++i) {
        if (i != 0) out += ',';
        AppendString(out, random);
    }
    out += "],\"point\":[";
    AppendNumber(out, random);
    out += ',';
    AppendNumber(out, random);
    out += "],\"parent\":";
    if (random.Below(4) == 0)
        out += "null";
    else
        out += "{\"id\":" + std::to_string(random.Below(id + 1)) + ",\"kind\":\"link\"}";
    out += '}';
}

}  // namespace

std::string GenerateDocument(std::size_t bytes) {
    Random random;
    std::string out = "{\"format\":\"generated\",\"records\":[";
    out.reserve(bytes + 1024);
    for (std::uint64_t id = 0; out.size() < bytes; ++id) {
        if (id != 0) out += ',';
        AppendRecord(out, random, id);
    }
    out += "]}";
    return out;
}

std::string GenerateLines(std::size_t bytes) {
    Random random;
    std::string out;
    out.reserve(bytes + 1024);
    for (std::uint64_t id = 0; out.size() < bytes; ++id) {
        AppendRecord(out, random, id);
        out += '\n';
    }
    return out;
}

std::vector<Document> LoadDocuments() {
    std::vector<Document> documents;
    const std::string data = Folder("ZEL_DATA_DIR", ZEL_BENCH_DATA_DIR) + "/nativejson";
    const std::string generated = Folder("ZEL_BENCH_GENERATED", ZEL_BENCH_GENERATED_DIR);
    for (const auto& [name, dir] : {std::pair{"canada", data}, std::pair{"citm_catalog", data},
                                    std::pair{"twitter", data}, std::pair{"strings", generated},
                                    std::pair{"ints", generated}, std::pair{"wide", generated},
                                    std::pair{"deep", generated}, std::pair{"small", generated}}) {
        const std::string path = dir + "/" + name + ".json";
        // A small document is handled many times an iteration, as a server handles requests.
        Document document{name, {}, std::string_view(name) == "small" ? 100000u : 1u};
        if (ReadFile(path, document.text)) {
            documents.push_back(std::move(document));
        } else {
            std::cerr << "zeljson_bench: skipping " << name << ": " << path
                      << " not found (set ZEL_DATA_DIR to the data folder)\n";
        }
    }
    return documents;
}

}  // namespace zelbench
