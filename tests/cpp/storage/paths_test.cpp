#include "storage/errors.hpp"
#include "storage/paths.hpp"

#include <gtest/gtest.h>

using namespace std::string_view_literals;

namespace {

struct text_case {
    std::string_view input, expected;
};

TEST(storage_paths, normalise_roots_and_collapse_slashes) {
    const text_case roots[] = {{"/data//ds", "/data/ds/"}, {"a///b/", "a/b/"}, {"/", "/"}, {"", ""}, {"x", "x/"}};
    for (const auto& c : roots) {
        EXPECT_EQ(storage::normalize_root(c.input), c.expected) << c.input;
    }
    const text_case keys[] = {{"//a//b/", "a/b/"}, {"/", ""}, {"a", "a"}, {"", ""}, {"a//b", "a/b"}, {"///k", "k"}};
    for (const auto& c : keys) {
        EXPECT_EQ(storage::collapse_slashes(c.input), c.expected) << c.input;
    }
}

TEST(storage_paths, match_prefixes_by_whole_segments) {
    struct prefix_case {
        std::string_view key, prefix;
        bool matches;
    };
    const prefix_case cases[] = {
        {"branch1/x", "branch1", true},   {"branch10/x", "branch1", false}, {"branch1", "branch1", true},
        {"branch10/x", "branch1/", false}, {"a/b", "", true},                {"ab/c", "a/", false},
        {"a/b/c", "a/b", true},           {"a/bc", "a/b", false},           {"a", "a/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage::has_path_prefix(c.key, c.prefix), c.matches) << c.key << " / " << c.prefix;
    }
}

TEST(storage_paths, refuse_keys_that_leave_the_root) {
    for (std::string_view key : {"..", "../x", "a/../../x", "a/..", "/../etc/passwd"}) {
        EXPECT_TRUE(storage::has_parent_segment(key)) << key;
    }
    for (std::string_view key : {"a..b", "..a/b", "a/b..", "", "a/./b", "..."}) {
        EXPECT_FALSE(storage::has_parent_segment(key)) << key;
    }
    const text_case refused[] = {
        {"../x", "The key '../x' leaves the storage root '/data/'."},
        // The operating system would cut the path at the NUL and leave "<root>/..".
        {"..\0"sv, "The key '..\\x00' holds a control byte; keys under the storage root '/data/' may not."},
        {"x\n", "The key 'x\\x0a' holds a control byte; keys under the storage root '/data/' may not."},
        {"a\x7f", "The key 'a\\x7f' holds a control byte; keys under the storage root '/data/' may not."},
        {"/abs", "The key '/abs' is absolute; keys are relative to the storage root '/data/'."},
        {"a/./b", "The key 'a/./b' has a \".\" segment; keys under the storage root '/data/' may not."},
        {".", "The key '.' has a \".\" segment; keys under the storage root '/data/' may not."},
        {"a/../../b", "The key 'a/../../b' leaves the storage root '/data/'."},
    };
    for (const auto& c : refused) {
        try {
            storage::check_key_inside(c.input, "/data/");
            ADD_FAILURE() << "expected invalid_key for " << c.input;
        } catch (const storage::invalid_key& e) {
            EXPECT_EQ(std::string_view(e.what()), c.expected);
        }
    }
    // Empty segments stay: some stored keys hold "//".
    for (std::string_view key : {"", "a//b", "a/b/", "...", "a..b", "x.json", "\xc3\xa9t\xc3\xa9"}) {
        EXPECT_NO_THROW(storage::check_key_inside(key, "/data/")) << key;
    }
    try {
        storage::check_key_inside("../x", "http://alice:PW@host/ds/");
        FAIL() << "expected invalid_key";
    } catch (const storage::invalid_key& e) {
        EXPECT_STREQ(e.what(), "The key '../x' leaves the storage root 'http://<redacted>@host/ds/'.");
    }
}

TEST(storage_paths, read_url_schemes) {
    const text_case schemes[] = {{"s3://b/k", "s3"}, {"/tmp/x", ""}, {"://x", ""}, {"ftp://h/a://b", "ftp"}};
    for (const auto& c : schemes) {
        EXPECT_EQ(storage::url_scheme(c.input), c.expected) << c.input;
    }
    const text_case stripped[] = {
        {"gs://b/d", "b/d"},     {"gcs://b/d", "b/d"},         {"gcp://b", "b"},
        {"s3://b/k/", "b/k/"},   {"azure://a/c/k", "a/c/k"},   {"az://a/c", "a/c"},
        {"mem://x/", "x/"},      {"file:///tmp/ds/", "/tmp/ds/"}, {"https://h/a", "https://h/a"},
        {"ov://o/d", "ov://o/d"}, {"/plain/path", "/plain/path"},
    };
    for (const auto& c : stripped) {
        EXPECT_EQ(storage::strip_url_scheme(c.input), c.expected) << c.input;
    }
    EXPECT_TRUE(storage::is_gcs_url("gcp://b"));
    EXPECT_FALSE(storage::is_gcs_url("gcsx://b"));
    EXPECT_TRUE(storage::is_local_path("file:///x"));
    EXPECT_TRUE(storage::is_local_path("relative/dir"));
    EXPECT_FALSE(storage::is_local_path("mem://x"));
}

TEST(storage_paths, split_http_origins_and_ranges) {
    const text_case origins[] = {{"https://host/a", "https://host"},
                                 {"http://h/a", "http://h"},
                                 {"https://host:8080/d/e/", "https://host:8080"},
                                 {"https://host", "https://host"}};
    for (const auto& c : origins) {
        EXPECT_EQ(storage::http_origin(c.input), c.expected) << c.input;
    }
    EXPECT_EQ(storage::make_range_header(0, 0), "bytes=0-");
    EXPECT_EQ(storage::make_range_header(100, 200), "bytes=100-199");
    EXPECT_EQ(storage::make_range_header(5, 5), "bytes=5-4");
    EXPECT_EQ(storage::make_range_header(7, 0), "bytes=7-");
}

TEST(storage_paths, split_buckets) {
    EXPECT_EQ(storage::split_bucket_path("//b//d/"), std::make_pair(std::string("b"), std::string("d/")));
    EXPECT_EQ(storage::split_bucket_path("b"), std::make_pair(std::string("b"), std::string()));
    EXPECT_EQ(storage::split_bucket_path(""), std::make_pair(std::string(), std::string()));
    const text_case buckets[] = {{"s3://b/k/", "b"}, {"b/k", "b"}, {"b", "b"}, {"/b/k", ""}, {"", ""}};
    for (const auto& c : buckets) {
        EXPECT_EQ(storage::s3_bucket_name(c.input), c.expected) << c.input;
    }
    const text_case prefixes[] = {{"s3://b/k/", "k/"}, {"b/", ""}, {"b", ""}, {"s3://b/a/b/", "a/b/"}};
    for (const auto& c : prefixes) {
        EXPECT_EQ(storage::s3_key_prefix(c.input), c.expected) << c.input;
    }
}

TEST(storage_paths, normalise_dataset_urls) {
    struct url_case {
        std::string_view text, url, reference;
    };
    const url_case cases[] = {
        {"s3://b/ds", "s3://b/ds/", ""},   {"gs://b/ds/", "gs://b/ds", ""},
        {"https://h/d/", "https://h/d", ""}, {"mem://x", "mem://x/", ""},
        {"/tmp/ds@main", "/tmp/ds/", "main"}, {"", "/", ""},
        {"tmp://", "tmp://", ""},           {"ov://org/ds@v1@x", "ov://org/ds/", "v1@x"},
    };
    for (const auto& c : cases) {
        const storage::dataset_url url(c.text);
        EXPECT_EQ(url.url(), c.url) << c.text;
        EXPECT_EQ(url.reference(), c.reference) << c.text;
    }
    EXPECT_EQ(storage::url_with_branch(storage::dataset_url("ov://o/d@b")), "ov://o/d/@b");
    EXPECT_EQ(storage::url_with_branch(storage::dataset_url("ov://o/d")), "ov://o/d/");
}

TEST(storage_errors, build_their_texts_and_details) {
    const storage::reader_error reader("k", 501, "not_implemented");
    EXPECT_STREQ(reader.what(), "Storage reader error: resource: k message: not_implemented ");
    EXPECT_EQ(reader.details().at("resource"), "k");
    EXPECT_EQ(reader.details().at("errorCode"), "501");
    EXPECT_EQ(reader.details().at("message"), "not_implemented");

    const storage::writer_error writer("k", 500, "m");
    EXPECT_STREQ(writer.what(), "Storage reader error: resource: k message: m ");
    EXPECT_EQ(writer.details().at("errorCode"), "500");

    EXPECT_STREQ(storage::storage_other_error("Cannot open a tmp:// URL for reading").what(),
                 "Cannot open a tmp:// URL for reading ");
    EXPECT_STREQ(storage::unknown_memory_policy().what(), "Unknown memory policy");
    EXPECT_STREQ(storage::expired_token_exception().what(), "The provided token has expired.");
    EXPECT_STREQ(storage::curl_initialization_failed(2).what(),
                 "Cannot initialize libcurl global state: got non-zero return code 2");
    EXPECT_STREQ(storage::invalid_azure_credentials_chain().what(), "Azure credentials chain is invalid");
    EXPECT_STREQ(client::invalid_schema_error("ftp").what(), "The url schema 'ftp' is not supported by velari.");
    EXPECT_STREQ(client::unsupported_writer_type().what(), "Http writer type is not supported yet");
    const client::read_only_error refused("s3://b/d/", {{"token", "secret"}});
    EXPECT_STREQ(refused.what(), "You don't have access to write to this dataset.");
    EXPECT_EQ(refused.path(), "s3://b/d/");
    EXPECT_EQ(refused.options().at("token"), "secret");

    // Every storage error is caught as its family's root and as base::exception.
    EXPECT_THROW(throw storage::storage_key_not_found("Key not found: {} ", "k"), storage::exception);
    EXPECT_THROW(throw client::unsupported_writer_type(), base::exception);
}

TEST(storage_errors, redact_secrets_in_urls) {
    const text_case cases[] = {
        {"https://b.s3.amazonaws.com/k?X-Amz-Signature=abc&X-Amz-Credential=k", "https://b.s3.amazonaws.com/k?<redacted>"},
        {"https://user:pw@host/a/b", "https://<redacted>@host/a/b"},
        {"https://host/a@b", "https://host/a@b"},
        {"http://host/a#frag", "http://host/a"},
        {"https://host/a", "https://host/a"},
        {"/local/path?x", "/local/path?<redacted>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage::redact_url(std::string(c.input)), c.expected) << c.input;
    }
    // What a record without secrets keeps of a location.
    EXPECT_EQ(storage::without_user_info("http://alice:PW@host:8080/ds/"), "http://host:8080/ds/");
    EXPECT_EQ(storage::without_user_info("https://alice@host/a@b"), "https://host/a@b");
    for (const char* kept : {"https://host/a@b", "https://h?x=a@b", "/local/a@b"}) {
        EXPECT_EQ(storage::without_user_info(kept), kept);
    }
}

}  // namespace
