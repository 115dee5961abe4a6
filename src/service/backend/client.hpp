// `backend::client`: the REST client of the hosted service. Every request carries the three frame
// headers ("X-Norvane-Provider-Type", "Authorization" with the bearer token the caller passes,
// "Norvane-Api-Version"); names inserted into paths are percent-encoded and refused when empty or
// when a segment is "." or "..", so that no name can send the token elsewhere. Replies pass
// `check_response`: only a 2xx reply with a JSON body is an answer. The client holds no token and
// never changes after construction; one lives in the holder `backend::backend`.
#pragma once

#include "runtime/async/promise.hpp"
#include "runtime/qen/json.hpp"
#include "service/backend/errors.hpp"
#include "service/http/client.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace backend {

inline constexpr std::string_view api_version = "2024-10-01";

// The hosted service's public API address, used when NORVANE_API_URL is unset or empty.
inline constexpr std::string_view default_api_url = "https://api.norvane.ai";

// The API base URL setting: NORVANE_API_URL, else default_api_url.
std::string configured_api_url();

// Percent-encode every byte outside the unreserved set of RFC 3986 (upper-case hex digits);
// with `keep_slash`, "/" stays as it is.
std::string percent_encode(std::string_view text, bool keep_slash = false);

class client : public std::enable_shared_from_this<client> {
public:
    // Reads NORVANE_AUTH_PROVIDER once: "azure" in any letter case selects the Azure provider.
    explicit client(std::string base_url);

    // GET /api/org/<org>/storage/name?query=<key>; `attempts` > 1 repeats a failed request.
    async::promise<qen::json> storage_creds(const std::string& org_id, const std::string& creds_key,
                                            const std::string& token, int attempts);
    // GET /api/org/<org>/ds/<name without one trailing "/">/creds?no_cache=True[&mode=<mode>].
    async::promise<qen::json> dataset_creds(const std::string& org_id, const std::string& ds_name,
                                            const std::string& token, const std::string& mode);
    // POST /api/dataset/connect; the identifier the service generated ("generated_id").
    async::promise<std::string> connect_dataset(const std::string& src_path, const std::string& org_id,
                                                const std::string& ds_name, const std::string& creds_key,
                                                const std::string& token);
    // DELETE /api/dataset/<org>/<name>; fails when the service is not reached or refuses.
    async::promise<void> disconnect_dataset(const std::string& org_id, const std::string& ds_name,
                                            const std::string& token);
    // POST /api/dataset/create with {"public":false,"rewrite":true,"tag":"<org>/<name>"}.
    async::promise<void> create_dataset(const std::string& org_id, const std::string& ds_name,
                                        const std::string& token);

    // Turn a reply into its JSON answer or the error of its status. A 403 with "code" 1 shows the
    // owner's terms (on a thread of its own, never a worker), posts the acceptance and asks for
    // the dataset's credentials again; that needs `self` and a dataset in view.
    static async::promise<qen::json> check_response(std::shared_ptr<client> self, http::response reply,
                                                    const std::string& org_id, const std::string& ds_name,
                                                    const std::string& token, const std::string& mode);

    // The three frame headers for `token`.
    http::header_map frame_headers(const std::string& token) const;
    bool azure_provider() const noexcept { return azure_; }
    const http::client& http_client() const noexcept { return http_; }

private:
    async::promise<qen::json> checked_(async::promise<http::response> sent, std::string org_id, std::string ds_name,
                                       std::string token, std::string mode, bool with_client);
    async::promise<void> accept_agreement_(const std::string& org_id, const std::string& ds_name,
                                           const std::string& token);

    http::client http_;
    bool azure_;
};

// The process-wide holder of the client.
class backend {
public:
    static backend& instance();

    // Store `url` as the API base URL and put a fresh client over it into the holder.
    void reset_client(std::string url);
    // Empty the holder (before a fork); the URL stays.
    void drop_client();
    // The current client; throws backend::exception when there is none.
    std::shared_ptr<client> current() const;
    std::string api_url() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<client> client_;
    std::string api_url_;
};

// Register a source of the hosted-service token, asked before NORVANE_TOKEN.
void register_token_provider(std::function<std::string()> provider);
void clear_token_providers();

// The first non-empty token of the registered providers, else NORVANE_TOKEN, else "".
std::string environment_token();

}  // namespace backend
