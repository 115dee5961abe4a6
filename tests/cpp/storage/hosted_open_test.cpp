#include "storage/errors.hpp"
#include "storage/hosted/links_factory.hpp"
#include "storage/hosted/open.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/memory/memory.hpp"

#include "fake_cloud.hpp"
#include "storage_runtime.hpp"

#include <gtest/gtest.h>

namespace {

using velari_test::wait;
using velari_test::wait_error;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

TEST(hosted_paths, split_organisation_dataset_version_and_view) {
    struct path_case {
        std::string_view url, org, name, version, view;
    };
    const path_case cases[] = {
        {"ov://org/ds", "org", "ds/", "", ""},
        {"mirel://org/ds/@main", "org", "ds/", "@main", ""},
        {"ov://org/ds/.queries/q1", "org", "ds/", "", ".queries/q1/"},
        {"ov://org/a/b", "org", "a/b/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = storage::parse_dataset_path(std::string(c.url));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->org_id, c.org);
        EXPECT_EQ(parsed->name, c.name);
        EXPECT_EQ(parsed->version, c.version);
        EXPECT_EQ(parsed->view, c.view);
    }
    for (const auto* bad : {"ov://org", "ov:///ds", "s3://org/ds", "ov://org/ds@a@b"}) {
        EXPECT_FALSE(storage::parse_dataset_path(bad).has_value()) << bad;
    }
}

TEST(hosted_open, opens_the_location_the_service_names) {
    velari_test::hosted_fixture hosted;
    velari_test::fake_clouds clouds;
    hosted.service->answer(R"({"path": "s3://bucket/real", "repo_type": "s3",
                               "creds": {"aws_access_key_id": "A", "region_name": "from-service"}, "mode": "rw"})");
    const auto reader = wait(storage::create_reader(storage::dataset_url("ov://org/ds@main"),
                                                    {{"region_name", "mine"}, {"extra", "x"}}));
    ASSERT_EQ(clouds.s3->readers.size(), 1u);
    EXPECT_EQ(reader.get(), clouds.s3->readers[0].get());
    EXPECT_EQ(clouds.s3->readers[0]->location(), "bucket/real/");
    EXPECT_EQ(reader->options(), (storage::options_map{{"aws_access_key_id", "A"},
                                                       {"region_name", "from-service"},  // the service's wins
                                                       {"extra", "x"},
                                                       {"org_id", "org"},
                                                       {"ds_name", "ds/"},
                                                       {"token", "environment-token"},
                                                       {"original_url", "ov://org/ds/@main"},
                                                       {"mode", "rw"}}));
    const auto call = hosted.service->calls().at(0);
    EXPECT_EQ(call.kind, "dataset_creds");
    EXPECT_EQ(call.org_id, "org");
    EXPECT_EQ(call.name, "ds/");
    EXPECT_EQ(call.mode, "r");
    EXPECT_EQ(call.token, "environment-token");
    EXPECT_TRUE(static_cast<bool>(client::current_links_factory()));
}

TEST(hosted_open, uses_the_callers_token_views_and_gcs_paths) {
    velari_test::hosted_fixture hosted;
    velari_test::fake_clouds clouds;
    hosted.service->answer(R"({"path": "s3://bucket/real", "repo_type": "s3", "creds": {}})");
    wait(storage::create_reader(storage::dataset_url("ov://org/ds/.queries/q1"), {{"token", "caller"}}));
    EXPECT_EQ(hosted.service->calls().at(0).token, "caller");
    EXPECT_EQ(clouds.s3->readers.at(0)->location(), "bucket/real/.queries/q1/");
    EXPECT_EQ(clouds.s3->readers.at(0)->options().at("token"), "caller");
    EXPECT_EQ(clouds.s3->readers.at(0)->options().at("mode"), "");

    hosted.service->answer(R"({"path": "gcs://bucket/real", "repo_type": "gcs", "creds": {"k": "v"}})");
    wait(storage::create_reader(storage::dataset_url("mirel://org/ds/.queries/q1"), {}));
    ASSERT_EQ(clouds.gcs->readers.size(), 1u);
    EXPECT_EQ(clouds.gcs->readers[0]->location(), "bucket/real");  // used as given: no "/" and no view
    EXPECT_EQ(clouds.gcs->readers[0]->options().at("json_credentials"), R"({"k":"v"})");
}

TEST(hosted_open, opens_a_resolved_origin_without_asking) {
    velari_test::hosted_fixture hosted;
    const auto reader =
        wait(storage::create_reader(storage::dataset_url("ov://org/ds"), {{"origin_path", "mem://hosted-origin"}}));
    EXPECT_EQ(reader->url(), "mem://hosted-origin/");
    EXPECT_TRUE(hosted.service->calls().empty());
    const auto writer =
        wait(storage::create_writer(storage::dataset_url("ov://org/ds"), {{"origin_path", "mem://hosted-origin"}}));
    EXPECT_EQ(writer->url(), "mem://hosted-origin/");
    EXPECT_TRUE(hosted.service->calls().empty());
}

TEST(hosted_open, refuses_writers_for_read_only_access) {
    velari_test::hosted_fixture hosted;
    velari_test::fake_clouds clouds;
    hosted.service->answer(R"({"path": "s3://bucket/ro", "repo_type": "s3", "creds": {}, "mode": "r"})");
    EXPECT_EQ(wait_error<client::read_only_error>(storage::create_writer(storage::dataset_url("ov://org/ds"), {})),
              "You don't have access to write to this dataset.");
    EXPECT_EQ(hosted.service->calls().at(0).mode, "");  // a writer asks without a mode
    EXPECT_TRUE(clouds.s3->writer_locations.empty());

    hosted.service->answer(R"({"path": "s3://bucket/rw", "repo_type": "s3", "creds": {}})");
    wait(storage::create_writer(storage::dataset_url("ov://org/ds"), {}));
    EXPECT_EQ(clouds.s3->writer_locations, (std::vector<std::string>{"bucket/rw/"}));
    EXPECT_EQ(clouds.s3->writer_options.at(0).at("mode"), "");

    EXPECT_THROW(client::make_hosted_writer("s3://bucket/ro", {{"mode", "r"}}), client::read_only_error);
}

TEST(hosted_open, fails_on_answers_that_are_not_locations) {
    velari_test::hosted_fixture hosted;
    const storage::dataset_url url("ov://org/ds");
    hosted.service->answer(R"({"repo_type": "s3", "creds": {}})");
    EXPECT_EQ(wait_error<client::exception>(storage::create_reader(url, {})),
              "The hosted service's answer has no text \"path\".");
    hosted.service->answer(R"({"path": "s3://b/d"})");
    EXPECT_THROW(wait(storage::create_reader(url, {})), client::exception);
    hosted.service->answer(R"({"path": "s3://b/d", "repo_type": "s3", "mode": 1})");
    EXPECT_THROW(wait(storage::create_reader(url, {})), client::exception);
    hosted.service->fail(std::make_exception_ptr(storage::reader_error("/api", 500, "Internal Server Error")));
    EXPECT_THROW(wait(storage::create_reader(url, {})), storage::reader_error);
    EXPECT_THROW(storage::create_reader(storage::dataset_url("ov://org"), {}), velari_test::incorrect_path_error);
}

TEST(storage_open, sends_other_urls_to_the_factory) {
    const auto reader = wait(storage::create_reader(storage::dataset_url("mem://open-direct"), {}));
    EXPECT_EQ(reader->url(), "mem://open-direct/");
    EXPECT_EQ(wait_error<client::invalid_schema_error>(storage::create_reader(storage::dataset_url("ftp://h/d"), {})),
              "The url schema 'ftp' is not supported by velari.");
    // Other refusals arrive as plain engine errors with their text.
    try {
        wait(storage::create_reader(storage::dataset_url("tmp://"), {}));
        FAIL() << "expected an error";
    } catch (const storage::storage_other_error&) {
        FAIL() << "the class is not kept";
    } catch (const base::exception& e) {
        EXPECT_STREQ(e.what(), "Cannot open a tmp:// URL for reading ");
    }
    EXPECT_THROW(wait(storage::create_writer(storage::dataset_url("https://h/d"), {})), base::exception);
}

}  // namespace
