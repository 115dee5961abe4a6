// Our loopback Cloud Storage server for the GCS tests: buckets "bkt" and "other" (token needed),
// "public-bkt" (anonymous reads allowed), the static token "test-token", the refresh token
// "test-refresh", listing pages of three objects, and a service-account key file it writes at
// start-up whose token endpoint is the server itself.
#pragma once

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "storage/cloud/lazy_peer.hpp"
#include "support/loopback_peer.hpp"
#include "support/scratch_folder.hpp"

namespace velari_test {

inline const std::string gcs_token = "test-token";
inline const std::string gcs_refresh_token = "test-refresh";

inline std::string gcs_folder() {
    // Removed when the test binary exits, after the peer was stopped.
    static const scratch_folder folder("gcs");
    return folder.path();
}

inline std::string gcs_key_file() { return gcs_folder() + "/service-account.json"; }

// The server, started by the first test that needs it.
inline lazy_peer* gcs_environment() {
    static lazy_peer environment(
        {"loopback GCS server",
         {"/usr/bin/python3", VELARI_SOURCE_DIR "/tests/support/gcs_server.py", "--port", "{port}", "--bucket", "bkt",
          "--bucket", "other", "--public", "public-bkt", "--token", gcs_token, "--refresh-token", gcs_refresh_token,
          "--page-size", "3", "--credentials-out", gcs_key_file()},
         std::chrono::seconds(30),
         gcs_folder()});
    return &environment;
}

inline std::string read_text_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Bind `var` to the running server, or skip (locally) or fail (CI).
#define VELARI_REQUIRE_GCS(var) VELARI_REQUIRE_PEER(::velari_test::gcs_environment(), var)

}  // namespace velari_test
