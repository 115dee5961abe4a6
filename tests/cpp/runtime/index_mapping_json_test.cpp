#include <gtest/gtest.h>

#include "error_text.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/index_mapping.hpp"
#include "runtime/qen/json.hpp"

namespace {

using mapping = qen::index_mapping;
using kind = qen::index_mapping_kind;

mapping read(std::string_view text) {
    return mapping::from_json(qen::const_json::parse(text));
}

std::string read_error(std::string_view text) {
    return error_text<qen::exception>([&] { read(text); });
}

TEST(index_mapping_json, writes_the_stored_form) {
    const auto list = mapping::make_list({10, 20, 30});
    const std::pair<mapping, std::string> cases[] = {
        {mapping(), R"({"type":"empty"})"},
        {mapping::make_trivial(4), R"({"type":"trivial","data":4})"},
        {mapping::make_slice(0, 10, 3), R"({"type":"slice","data":[0,10,3]})"},
        {mapping::make_list({}), R"({"type":"list","data":[]})"},
        {mapping::make_chain(list, mapping::make_slice(0, 2, 1)),
         R"({"type":"chain","data":{"first":{"type":"list","data":[10,20,30]},"second":{"type":"slice","data":[0,2,1]}}})"},
        {mapping::make_single_index(-3), R"({"type":"single_index","data":-3})"},
        {mapping::make_cast(qen::index_mapping_t<int>::make_list({-5, 6})),
         R"({"type":"cast","data":{"type":"list","data":[-5,6]}})"},
        {mapping::make_repeated(4, 3), R"({"type":"repeated","data":[4,3]})"},
        {mapping::make_merged({mapping::make_trivial(2), mapping::make_single_index(9)}),
         R"({"type":"merged","data":[{"type":"trivial","data":2},{"type":"single_index","data":9}]})"},
        // Zero rows are written as an empty list, never as "empty" (which readers take for "all rows").
        {mapping::make_merged({}), R"({"type":"list","data":[]})"},
        {mapping::make_merged_always({}), R"({"type":"list","data":[]})"},
    };
    for (const auto& [m, text] : cases) {
        EXPECT_EQ(m.to_json().serialize(), text);
    }
}

TEST(index_mapping_json, round_trips_keep_kinds_and_values) {
    const auto list = mapping::make_list({10, 20, 30, 40});
    const mapping cases[] = {
        mapping(),
        mapping::make_trivial(5),
        mapping::make_slice(10, 0, -3),
        mapping::make_chain(list, mapping::make_merged({mapping::make_slice(0, 2, 1), mapping::make_repeated(3, 2)})),
        mapping::make_cast(qen::index_mapping_t<int>::make_merged(
            {qen::index_mapping_t<int>::make_trivial(2), qen::index_mapping_t<int>::make_single_index(7)})),
        mapping::make_merged({mapping::make_list({}), mapping::make_merged({mapping::make_single_index(1),
                                                                              mapping::make_trivial(2)})}),
    };
    for (const auto& m : cases) {
        const auto text = m.to_json().serialize();
        const auto back = read(text);
        EXPECT_EQ(back.kind(), m.kind()) << text;
        EXPECT_EQ(back.to_vector(), m.to_vector()) << text;
        EXPECT_EQ(back.to_json().serialize(), text);
    }
}

TEST(index_mapping_json, lenient_reading_of_known_kinds) {
    struct read_case {
        const char* text;
        kind expected_kind;
        std::vector<long long> values;
    };
    const read_case cases[] = {
        {R"({"type":"empty"})", kind::empty, {}},
        {R"({"type":"trivial"})", kind::empty, {}},
        {R"({"type":"trivial","data":null})", kind::empty, {}},
        {R"({"type":"chain","data":{}})", kind::empty, {}},
        {R"({"type":"unknown"})", kind::empty, {}},
        {R"({"type":"repeated","data":[7]})", kind::repeated, {}},
        {R"({"type":"list","data":3})", kind::list, {}},
        {R"({"type":"list","data":[]})", kind::list, {}},
        {R"({"type":"slice","data":[1,2]})", kind::slice, {}},
        {R"({"type":"slice","data":5})", kind::slice, {}},  // step 0: no rows, no division by zero
        {R"({"type":"slice","data":[5,1,1]})", kind::slice, {}},
        {R"({"type":"chain","data":{"first":{"type":"empty"},"second":{"type":"trivial","data":4}}})", kind::trivial,
         {0, 1, 2, 3}},
        {R"({"type":"merged","data":[{"type":"trivial","data":2}]})", kind::merged, {0, 1}},
        // What the older writer wrote for a merged mapping without parts means zero rows.
        {R"({"type":"merged","data":{}})", kind::merged, {}},
        {R"({"type":"merged","data":[]})", kind::merged, {}},
        {R"({"type":"merged","data":7})", kind::merged, {}},
        {R"({"type":"cast","data":{"type":"list","data":[-1,2147483647]}})", kind::cast, {-1, 2147483647}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto m = read(c.text);
        EXPECT_EQ(m.kind(), c.expected_kind);
        EXPECT_EQ(m.size(), static_cast<long long>(c.values.size()));
        EXPECT_EQ(m.to_vector(), c.values);
    }
    // A single part stays merged when read, with its offsets.
    const auto one = read(R"({"type":"merged","data":[{"type":"trivial","data":2}]})");
    EXPECT_EQ(std::get<mapping::merged_t>(one.alternatives()).merged->offsets, std::vector<long long>{0});
    // Chained under a view, zero rows select nothing.
    EXPECT_EQ(mapping::make_chain(mapping::make_trivial(5), read(R"({"type":"merged","data":{}})")).size(), 0);
}

TEST(index_mapping_json, malformed_input_fails_cleanly) {
    const std::string deep_chain = [] {
        std::string text = R"({"type":"trivial","data":1})";
        for (int i = 0; i < qen::index_mapping_max_depth; ++i) {
            text = R"({"type":"cast","data":)" + text + "}";
        }
        return text;
    }();
    const std::pair<std::string, std::string> cases[] = {
        {"[1, 2]", "Cannot deserialize input json"},
        {R"({"data":1})", "Cannot deserialize input json"},
        {R"({"type":5,"data":1})", "Cannot deserialize input json"},
        {R"({"type":"chain","data":{"first":{"type":"trivial","data":1}}})", "Cannot deserialize input json"},
        {R"({"type":"chain","data":[1]})", "Cannot deserialize input json"},
        {R"({"type":"merged","data":[{"type":"list","data":[1]},3]})", "Cannot deserialize input json"},
        {R"({"type":"unknown","data":1})", "Type unknown is not known"},
        {R"({"type":"empty","data":5})", "Type empty is not known"},
        {R"({"type":"Trivial","data":5})", "Type Trivial is not known"},
        {R"({"type":"trivial","data":-1})", "Index mapping size -1 is negative or too large."},
        {R"({"type":"repeated","data":[1,-4]})", "Index mapping size -4 is negative or too large."},
        {R"({"type":"slice","data":[-9223372036854775808,9223372036854775807,1]})",
         "Index mapping size 18446744073709551615 is negative or too large."},
        {R"({"type":"merged","data":[{"type":"trivial","data":9223372036854775807},{"type":"single_index","data":0}]})",
         "Index mapping size 9223372036854775808 is negative or too large."},
        {R"({"type":"trivial","data":"5"})", R"(Index mapping JSON holds "5" where an integer of 64 bits is expected.)"},
        {R"({"type":"list","data":[1,2.5]})", "Index mapping JSON holds 2.5 where an integer of 64 bits is expected."},
        {R"({"type":"single_index","data":18446744073709551615})",
         "Index mapping JSON holds 18446744073709551615 where an integer of 64 bits is expected."},
        {R"({"type":"cast","data":{"type":"trivial","data":2147483648}})",
         "Index mapping JSON holds 2147483648 where an integer of 32 bits is expected."},
        {deep_chain, "Index mapping JSON is nested deeper than 200 levels."},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(read_error(text), message) << text.substr(0, 80);
    }
}

TEST(index_mapping_json, lookups_into_read_mappings_are_checked) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"chain","data":{"first":{"type":"list","data":[1]},"second":{"type":"list","data":[5]}}})",
         "Index 5 is out of range for an index mapping of size 1."},
        {R"({"type":"chain","data":{"first":{"type":"trivial","data":3},"second":{"type":"single_index","data":-2}}})",
         "Index -2 is out of range for an index mapping of size 3."},
        {R"({"type":"merged","data":{}})", "Index 0 is out of range for an index mapping of size 0."},
    };
    for (const auto& [text, message] : cases) {
        const auto m = read(text);
        EXPECT_EQ(error_text<qen::index_out_of_range>([&] { m[0]; }), message);
    }
}

}  // namespace
