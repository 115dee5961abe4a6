// Parse throughput of the query parser for a typical query of about 200 bytes and a 20 KB one (a
// long IN list and OR chain, as generated queries have). The baseline copies the text and counts
// its bytes, the least any parser must do; bench/ratios.py prints parse time over that. Each
// query is checked to parse once before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "query/parser/sql_parser.hpp"

namespace {

std::string typical_query() {
    return "SELECT id, labels[0:3], embedding, text FROM dataset WHERE score > 0.5 AND "
           "category IN ('cat', 'dog') AND meta['source'] = 'web' ORDER BY score DESC LIMIT 100 "
           "SAMPLE BY MAX_WEIGHT(label == 'a': 2, label == 'b': 1) REPLACE FALSE";
}

std::string long_query() {
    std::string q = "SELECT id, a[1:2, ::3], b['k'] FROM t WHERE id IN (";
    for (int i = 0; q.size() < 10000; ++i) {
        q += (i ? ", " : "") + std::to_string(1000000 + i);
    }
    q += ") OR (";
    for (int i = 0; q.size() < 20000; ++i) {
        q += (i ? " OR " : "") + std::string("name = 'n") + std::to_string(i) + "'";
    }
    return q + ") ORDER BY id LIMIT 10";
}

std::string query_for(int which) { return which == 0 ? typical_query() : long_query(); }

void parse(benchmark::State& state) {
    const std::string q = query_for(static_cast<int>(state.range(0)));
    {
        hsql::SQLParserResult result;
        hsql::SQLParser::parse(q, &result);
        if (!result.is_valid) {
            std::fprintf(stderr, "benchmark query does not parse: %s\n", result.error_message.c_str());
            std::abort();
        }
    }
    for (auto _ : state) {
        hsql::SQLParserResult result;
        hsql::SQLParser::parse(q, &result);
        benchmark::DoNotOptimize(result.statements.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
    state.counters["bytes"] = static_cast<double>(q.size());
}

void copy_text(benchmark::State& state) {
    const std::string q = query_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string copy(q);
        std::size_t newlines = 0;
        for (char c : copy) {
            newlines += c == '\n';
        }
        benchmark::DoNotOptimize(newlines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
}

}  // namespace

// Argument 0: the typical query; 1: the 20 KB query.
BENCHMARK(copy_text)->Name("parse/baseline:copy_text")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(parse)->Name("parse/parse")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
