#include "storage/errors.hpp"
#include "storage/factory.hpp"
#include "storage/http/http_reader.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/memory/memory.hpp"

#include "fake_cloud.hpp"
#include "storage_runtime.hpp"

#include <gtest/gtest.h>

namespace {

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

template <class Provider, class Made>
bool is(const std::shared_ptr<Made>& made) {
    return dynamic_cast<Provider*>(made.get()) != nullptr;
}

TEST(storage_factory, builds_the_built_in_providers) {
    struct reader_case {
        std::string_view url, expected_url;
        bool local, memory, http;
    };
    const reader_case cases[] = {
        {"/tmp/ds/", "/tmp/ds/", true, false, false},
        {"file:///tmp/ds/", "/tmp/ds/", true, false, false},
        {"relative/folder", "relative/folder/", true, false, false},
        {"mem://x", "mem://x/", false, true, false},
        {"https://host/data/set/", "https://host/data/set", false, false, true},
        {"http://h", "http://h", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto reader = storage::make_reader(storage::dataset_url(c.url), {{"k", "v"}});
        EXPECT_EQ(reader->url(), c.expected_url);
        EXPECT_EQ(is<storage::filesystem_reader>(reader), c.local);
        EXPECT_EQ(is<storage::memory_reader>(reader), c.memory);
        EXPECT_EQ(is<storage::http_reader>(reader), c.http);
        if (c.http) {
            EXPECT_EQ(reader->options(), (storage::options_map{{"k", "v"}}));
        } else {
            EXPECT_TRUE(reader->options().empty());  // only remote providers keep options
        }
    }
    EXPECT_TRUE(is<storage::filesystem_writer>(storage::make_writer(storage::dataset_url("/tmp/ds"), {})));
    EXPECT_TRUE(is<storage::memory_writer>(storage::make_writer(storage::dataset_url("mem://x"), {})));
    EXPECT_TRUE(is<storage::memory_writer>(storage::make_writer(storage::dataset_url("tmp://"), {})));
}

TEST(storage_factory, refuses_what_it_cannot_open) {
    struct refusal {
        std::string_view url;
        bool writer;
        std::string_view message;
    };
    const refusal cases[] = {
        {"ftp://host/ds", false, "The url schema 'ftp' is not supported by velari."},
        {"ftp://host/ds", true, "The url schema 'ftp' is not supported by velari."},
        {"ov://org/ds", false, "The url schema 'ov' is not supported by velari."},
        {"mirel://org/ds", true, "The url schema 'mirel' is not supported by velari."},
        {"tmp://", false, "Cannot open a tmp:// URL for reading "},
        {"tmp://scratch", true, "Cannot specify a path in tmp:// URLs "},
        {"https://host/ds", true, "Http writer type is not supported yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const storage::dataset_url url(c.url);
        try {
            if (c.writer) {
                storage::make_writer(url, {});
            } else {
                storage::make_reader(url, {});
            }
            ADD_FAILURE() << "expected a refusal";
        } catch (const base::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_THROW(storage::make_reader(storage::dataset_url("ftp://h"), {}), client::invalid_schema_error);
    EXPECT_THROW(storage::make_writer(storage::dataset_url("http://h"), {}), client::unsupported_writer_type);
}

TEST(storage_factory, hands_cloud_urls_to_the_registered_backends) {
    velari_test::fake_clouds clouds;
    const storage::options_map options{{"aws_access_key_id", "id"}};
    struct cloud_case {
        std::string_view url;
        velari_test::fake_cloud_factory* factory;
        std::string_view location;
    };
    const cloud_case cases[] = {
        {"s3://bucket/ds", clouds.s3.get(), "bucket/ds/"},  {"gcs://b/d", clouds.gcs.get(), "b/d"},
        {"gs://b", clouds.gcs.get(), "b"},                  {"gcp://b/d/", clouds.gcs.get(), "b/d"},
        {"az://acct/cont/k", clouds.azure.get(), "acct/cont/k/"}, {"azure://acct/cont/k", clouds.azure.get(), "acct/cont/k/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto reader = storage::make_reader(storage::dataset_url(c.url), options);
        ASSERT_FALSE(c.factory->readers.empty());
        const auto& made = c.factory->readers.back();
        EXPECT_EQ(made.get(), reader.get());
        EXPECT_EQ(made->location(), c.location);
        EXPECT_EQ(made->options(), options);
        EXPECT_TRUE(static_cast<bool>(made->refresher()));
    }
    storage::make_writer(storage::dataset_url("s3://bucket/ds"), options);
    EXPECT_EQ(clouds.s3->writer_locations, (std::vector<std::string>{"bucket/ds/"}));
}

}  // namespace
