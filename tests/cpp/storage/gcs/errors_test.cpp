#include "storage/gcs/errors.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "storage/errors.hpp"

namespace {

template <class Error>
std::string text_of(int code) {
    try {
        storage::map_gcs_error({code, "service says"}, "a/b");
    } catch (const Error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong class: ") + e.what();
    }
    return "no error";
}

TEST(gcs_errors, each_code_maps_to_its_class_and_text) {
    EXPECT_EQ(text_of<storage::storage_key_not_found>(5), "[GCS] Key not found: a/b service says ");
    EXPECT_EQ(text_of<storage::storage_key_already_exists>(6), "[GCS] Key already exists: a/b service says ");
    EXPECT_EQ(text_of<storage::storage_access_denied>(7), "[GCS] Access denied: a/b service says ");
    EXPECT_EQ(text_of<storage::storage_exeeded_block_limit>(8), "[GCS] Exceeded per user quota: a/b service says ");
    EXPECT_EQ(text_of<storage::storage_other_error>(14), "[GCS] Error with code 14 a/b service says ");
}

TEST(gcs_errors, http_statuses_become_canonical_codes) {
    struct case_ {
        long http;
        int code;
    };
    for (const auto& c : {case_{200, 0}, case_{400, 3}, case_{401, 16}, case_{403, 7}, case_{404, 5}, case_{409, 10},
                          case_{412, 9}, case_{416, 11}, case_{429, 8}, case_{500, 14}, case_{503, 14},
                          case_{501, 13}, case_{418, 2}}) {
        SCOPED_TRACE(c.http);
        EXPECT_EQ(storage::gcs::code_of_http_status(c.http), c.code);
    }
}

}  // namespace
