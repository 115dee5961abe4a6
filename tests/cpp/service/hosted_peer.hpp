// Our loopback hosted service for the service tests (tests/support/hosted_service_server.py): it
// records every request and answers from a script; plus the runtime the client needs and a log
// recorder installed once.
#pragma once

#include "runtime/async/async.hpp"
#include "runtime/base/log.hpp"
#include "runtime/qen/json.hpp"
#include "storage/http/transfer.hpp"
#include "support/loopback_peer.hpp"

#include "runtime/async/runtime_fixture.hpp"
#include "storage/storage_runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velari_test {

inline peer_environment* hosted_environment() {
    static peer_environment* const environment =
        static_cast<peer_environment*>(::testing::AddGlobalTestEnvironment(new peer_environment(
            {"loopback hosted service",
             {"/usr/bin/python3", VELARI_SOURCE_DIR "/tests/support/hosted_service_server.py", "--port", "{port}"},
             std::chrono::seconds(30),
             ""})));
    return environment;
}

inline peer_environment* const hosted_registered = hosted_environment();

inline async_test::recording_sink& service_log() {
    static const std::shared_ptr<async_test::recording_sink> sink = [] {
        auto made = std::make_shared<async_test::recording_sink>();
        if (base::logging_initialized()) {
            base::add_logger_adapter(made);
        } else {
            base::initialize_logging(made);
        }
        return made;
    }();
    return *sink;
}

struct scripted_reply {
    int status = 200;
    std::string body = "{}";
};

// Talks to the server's control requests.
class hosted_fake {
public:
    explicit hosted_fake(const loopback_peer& peer) : base_(peer.endpoint()) { control_(http::method::post, "/_test/reset", ""); }

    const std::string& url() const { return base_; }

    void script(const std::vector<scripted_reply>& replies) {
        auto list = qen::json::array();
        for (const auto& r : replies) {
            auto item = qen::json::object();
            item["status"] = r.status;
            item["body"] = r.body;
            list.push_back(std::move(item));
        }
        control_(http::method::post, "/_test/script", list.serialize());
    }

    // The requests received since the last call.
    std::vector<qen::json> requests() {
        const auto list = qen::json::parse(control_(http::method::get, "/_test/requests", ""));
        std::vector<qen::json> out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            out.emplace_back(list.at(i));
        }
        return out;
    }

private:
    std::string control_(http::method verb, const std::string& path, const std::string& body) {
        http::transfer t;
        t.verb = verb;
        t.url = base_ + path;
        t.body = body;
        const auto reply = http::perform(t);
        if (reply.status != 200) {
            throw std::runtime_error("control request failed: " + path + " " + reply.error);
        }
        return reply.body;
    }

    std::string base_;
};

// A recorded request's header values, in arrival order.
inline std::vector<std::string> header_values(const qen::json& request, const std::string& lower_name) {
    std::vector<std::string> out;
    const auto values = request.get("headers").get(lower_name);
    for (std::size_t i = 0; i < values.size(); ++i) {
        out.emplace_back(values.at(i).as_string());
    }
    return out;
}

}  // namespace velari_test

#define VELARI_REQUIRE_HOSTED(var)                                          \
    VELARI_REQUIRE_PEER(::velari_test::hosted_environment(), var##_peer); \
    ::velari_test::hosted_fake var(*var##_peer)
