// azurite on loopback for the Azure tests: one blob service per test process, started by the
// first test that needs it, storing into a temporary folder, with the emulator's development
// account.
#pragma once

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "storage/azure/client.hpp"
#include "storage/cloud/crypto.hpp"
#include "storage/cloud/lazy_peer.hpp"
#include "support/loopback_peer.hpp"
#include "support/scratch_folder.hpp"

namespace velari_test {

inline const std::string azurite_account = "devstoreaccount1";
inline const std::string azurite_key =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

inline std::string azurite_folder() {
    // Removed when the test binary exits, after the peer was stopped.
    static const scratch_folder folder("azurite");
    return folder.path();
}

// azurite, started by the first test that needs it.
inline lazy_peer* azurite_environment() {
    static lazy_peer environment(
        {"azurite",
         {VELARI_SOURCE_DIR "/.cache/npm/node_modules/.bin/azurite-blob", "--blobHost", "127.0.0.1", "--blobPort",
          "{port}", "--silent", "--skipApiVersionCheck", "--disableTelemetry", "--location", azurite_folder()},
         std::chrono::seconds(60),
         azurite_folder()});
    return &environment;
}

inline std::string azurite_endpoint(const loopback_peer& peer) {
    return fmt::format("http://127.0.0.1:{}/{}", peer.port(), azurite_account);
}

// An account SAS of the development account for the blob service, valid until 2099.
inline std::string azurite_account_sas(const std::string& permissions = "rwdlac") {
    const std::string version = "2019-12-12";
    const std::string expiry = "2099-01-01T00:00:00Z";
    const auto text = fmt::format("{}\n{}\nb\nsco\n\n{}\n\nhttps,http\n{}\n", azurite_account, permissions, expiry,
                                  version);
    const auto signature = storage::cloud::base64_encode(
        storage::cloud::hmac_sha256(storage::cloud::base64_decode(azurite_key), text));
    std::string encoded;
    for (const char c : signature) {
        encoded += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    }
    return fmt::format("sv={}&ss=b&srt=sco&sp={}&se={}&spr=https,http&sig={}", version, permissions,
                       "2099-01-01T00%3A00%3A00Z", encoded);
}

inline storage::azure::blob_service_client azurite_client(const loopback_peer& peer) {
    storage::azure_blob_options options;
    options.max_retries = 0;
    return storage::azure::blob_service_client(azurite_endpoint(peer), azurite_account, azurite_key, nullptr, options);
}

}  // namespace velari_test
