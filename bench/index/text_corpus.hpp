// The documents and queries of the index benchmarks: what bench/index_compare.py writes to the
// folder named by VELARI_INDEX_BENCH_DATA, or a generated Zipf-like set without it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velari_bench {

inline const char* data_dir() { return std::getenv("VELARI_INDEX_BENCH_DATA"); }

inline std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct text_corpus {
    std::vector<std::string> docs;
    std::vector<std::string> queries;
};

inline text_corpus load_text_corpus() {
    text_corpus c;
    if (const char* dir = data_dir()) {
        c.docs = read_lines(std::string(dir) + "/docs.txt");
        c.queries = read_lines(std::string(dir) + "/text_queries.txt");
        return c;
    }
    std::mt19937 engine(2);
    std::geometric_distribution<int> word(0.002);
    for (int r = 0; r < 100000; ++r) {
        std::string doc;
        for (int w = 0; w < 30; ++w) doc += "w" + std::to_string(word(engine)) + " ";
        c.docs.push_back(std::move(doc));
    }
    for (int i = 0; i < 200; ++i) {
        c.queries.push_back("w" + std::to_string(word(engine)) + " w" + std::to_string(word(engine)));
    }
    return c;
}

}  // namespace velari_bench
