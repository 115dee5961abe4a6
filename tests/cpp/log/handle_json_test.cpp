#include "log/handle_json.hpp"
#include "log/text.hpp"
#include "log_fixture.hpp"
#include "log/errors.hpp"
#include "runtime/base/log.hpp"
#include "storage/http/http_reader.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/memory/memory.hpp"
#include "storage/nginx_peer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace {

using velari_test::wait;

const bool runtime_ready = (velari_test::use_storage_runtime(), log_test::register_test_operations(), true);
velari_test::peer_environment* const nginx = velari_test::nginx_environment();

TEST(handle_json, params_keep_key_order_and_leave_secrets_out) {
    const storage::options_map options = {{"b", "2"},
                                          {"a", "1"},
                                          {"aws_secret_access_key", "s3cr3t"},
                                          {"aws_session_token", "tok"},
                                          {"creds_key", "named"}};
    EXPECT_EQ(tavrel::params_to_json(options).serialize(), R"({"params":{"a":"1","b":"2","creds_key":"named"}})");
    EXPECT_EQ(tavrel::params_to_json(options, true).serialize(),
              R"({"params":{"a":"1","aws_secret_access_key":"s3cr3t","aws_session_token":"tok","b":"2","creds_key":"named"}})");
    EXPECT_EQ(tavrel::params_to_json({}).serialize(), R"({"params":{}})");
}

TEST(handle_json, descriptions_read_leniently) {
    const auto repeated = tavrel::read_storage_description(qen::const_json::parse(R"({"url":"u","params":{"a":"1","a":"2"}})"));
    EXPECT_EQ(repeated.url, "u");
    EXPECT_EQ(repeated.params, (std::map<std::string, std::string>{{"a", "2"}}));
    const auto bare = tavrel::read_storage_description(qen::const_json::parse(R"({})"));
    EXPECT_EQ(bare.url, "");
    EXPECT_TRUE(bare.params.empty());
}

TEST(handle_json, rebuilds_a_handle_through_the_writer_or_the_reader) {
    auto writer = std::make_shared<storage::memory_writer>("log-handle-json/");
    auto log = wait(tavrel::tavrel::create(writer, log_test::first_meta_content()));
    const qen::json record = tavrel::log_handle_to_json(*log, "main-id");
    EXPECT_EQ(record.serialize(),
              R"({"writer":{"url":"mem://log-handle-json/","params":{}},"reader":{"url":"mem://log-handle-json/","params":{}},"branch_id":"main-id"})");
    auto rebuilt = wait(tavrel::tavrel::from_json(qen::const_json::parse(record.serialize())));
    ASSERT_TRUE(rebuilt->files()->writer);
    EXPECT_NE(rebuilt->files()->client_id, log->files()->client_id);
    auto read_only = wait(tavrel::tavrel::from_json(
        qen::const_json::parse(R"({"reader":{"url":"mem://log-handle-json/","params":{}},"branch_id":"x"})")));
    EXPECT_FALSE(read_only->files()->writer);
    EXPECT_EQ(tavrel::log_handle_to_json(*read_only, "x").serialize(),
              R"({"reader":{"url":"mem://log-handle-json/","params":{}},"branch_id":"x"})");
    for (const char* bad : {R"({"branch_id":"main"})", "[]", R"({"writer":"mem://x"})", R"({"reader":{"url":3}})"}) {
        SCOPED_TRACE(bad);
        try {
            tavrel::tavrel::from_json(qen::const_json::parse(bad));
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid JSON for tavrel");
        }
    }
}

// Every record logged while the test runs.
class captured_log final : public base::logger_adapter {
public:
    std::string name() const override { return "captured-for-test"; }
    void log(std::uint8_t, const std::string& logger_name, const std::string& message) override {
        const std::lock_guard lock(mutex_);
        text_ += logger_name + ": " + message + "\n";
    }
    std::string text() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

TEST(handle_json, a_password_in_the_dataset_url_reaches_no_message_log_or_record) {
    VELARI_REQUIRE_PEER(nginx, peer);
    const auto folder = velari_test::nginx_site_instance().www() / "with-password";
    std::filesystem::remove_all(folder);
    wait(tavrel::tavrel::create(std::make_shared<storage::filesystem_writer>(folder.string()),
                                log_test::first_meta_content()));
    const bool had_logging = base::logging_initialized();
    auto sink = std::make_shared<captured_log>();
    if (had_logging) {
        base::add_logger_adapter(sink);
    } else {
        base::initialize_logging(sink);
    }
    const std::string authority = peer->endpoint().substr(std::string_view("http://").size());
    const std::string url = "http://alice:PW@" + authority + "/with-password/";

    const auto log = wait(tavrel::tavrel::open(std::make_shared<storage::http_reader>(url, storage::options_map{})));
    const std::string record = tavrel::log_handle_to_json(*log, "main").serialize();
    EXPECT_EQ(record, R"({"reader":{"url":"http://)" + authority + R"(/with-password/","params":{}},"branch_id":"main"})");
    EXPECT_NE(tavrel::log_handle_to_json(*log, "main", true).serialize().find("alice:PW@"), std::string::npos);

    const std::string missing = "http://alice:PW@" + authority + "/no-dataset/";
    EXPECT_EQ(velari_test::wait_error<tavrel::log_notexists_exception>(tavrel::tavrel::open(
                  std::make_shared<storage::http_reader>(missing, storage::options_map{}))),
              "Dataset does not exist at path 'http://<redacted>@" + authority + "/no-dataset/'");

    base::remove_logger_adapters(sink->name());
    if (!had_logging) {
        base::deinitialize_logging();
    }
    EXPECT_EQ(sink->text().find("PW"), std::string::npos) << sink->text();
    std::filesystem::remove_all(folder);
}

TEST(tag_listing, groups_by_branch_id_and_sorts_by_version_then_name) {
    std::map<std::string, std::shared_ptr<tavrel::branch>> branches;
    EXPECT_EQ(tavrel::tags_to_string(branches), "(No tags)");
    auto add = [](tavrel::branch& owner, const std::string& name, const std::string& version) {
        owner.tags[name + version] = std::make_shared<velari::tag>(velari::tag{name + version, name, owner.id, version});
    };
    branches["b7"] = std::make_shared<tavrel::branch>("b7", "dev", 0);
    branches["a1"] = std::make_shared<tavrel::branch>("a1", "main", 0);
    branches["a5"] = std::make_shared<tavrel::branch>("a5", "empty", 0);
    add(*branches["a1"], "z", "0000000003c00000000");
    add(*branches["a1"], "y", "0000000002c00000000");
    add(*branches["a1"], "a", "0000000003c00000000");
    add(*branches["b7"], "t", "0000000001c00000000");
    EXPECT_EQ(tavrel::tags_to_string(branches),
              "Branch: main\n0000000002c00000000 y\n0000000003c00000000 a\n0000000003c00000000 z\n"
              "Branch: dev\n0000000001c00000000 t\n");
    EXPECT_TRUE(branches["a1"]->is_referenced("0000000002c00000000"));
    EXPECT_FALSE(branches["a1"]->is_referenced("0000000009c00000000"));
    EXPECT_TRUE(branches["a1"]->find_tag("nope") == nullptr);
}

}  // namespace
