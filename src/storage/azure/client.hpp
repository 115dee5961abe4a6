// Our Blob service REST client: one blocking method per request the Azure reader and writer
// make (properties, download, list, upload, delete, batch delete), authenticated by shared key,
// SAS token, bearer token or nothing (anonymous). Immutable once built; thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/base/exception.hpp"
#include "storage/azure/batch.hpp"
#include "storage/azure/blob_xml.hpp"
#include "storage/azure/config.hpp"
#include "storage/azure/shared_key.hpp"
#include "storage/http/transfer.hpp"

namespace storage::azure {

struct exception : base::exception {
    using base::exception::exception;
};

// The service refused a request: its HTTP status, error code (x-ms-error-code) and message.
struct service_error : exception {
    service_error(int status, std::string code, std::string message);
    int status;
    std::string code;
    std::string service_message;
};

// A request that got no reply (refused connection, TLS failure, time-out).
struct transport_error : exception {
    using exception::exception;
};

// Obtaining a bearer token failed.
struct authentication_error : exception {
    using exception::exception;
};

// A source of bearer tokens for the Blob service. Thread-safe; tokens are cached.
class token_credential {
public:
    virtual ~token_credential();
    // Return a valid access token, fetching a new one when the cached one is about to expire.
    virtual std::string token() = 0;
};

struct blob_properties {
    int64_t size = 0;
    std::chrono::system_clock::time_point last_modified;
    std::string etag;
    std::string blob_type;  // "BlockBlob", "PageBlob" or "AppendBlob"
};

struct download_result {
    std::string bytes;
    int64_t announced_length = 0;  // the reply's Content-Length
};

class blob_service_client {
public:
    // `endpoint` is the service URL, optionally followed by "?" and a SAS query. With a
    // non-empty `account_key` requests are signed with it; else with `credential` when set;
    // else they go out as they are (SAS or anonymous).
    blob_service_client(std::string endpoint, std::string account, std::string account_key,
                        std::shared_ptr<token_credential> credential, azure_blob_options options);

    enum class auth { shared_key, token, sas_or_anonymous };
    auth authentication() const noexcept { return auth_; }
    const std::string& endpoint() const noexcept { return base_url_; }

    // Get Blob Properties (HEAD). Throws service_error (code from x-ms-error-code).
    blob_properties get_properties(std::string_view container, std::string_view blob) const;

    // Get Blob, of bytes [first, second) when `range` is set (from first to the end when second
    // is 0), else the whole blob.
    download_result download(std::string_view container, std::string_view blob,
                             std::optional<std::pair<int64_t, int64_t>> range) const;

    // One page of a flat listing (restype=container&comp=list, metadata included).
    list_page list_blobs(std::string_view container, std::string_view prefix, std::string_view marker,
                         int max_results) const;

    // Store `data` as a block blob, in one Put Blob up to the single-upload limit, else in staged
    // blocks committed by Put Block List. With `if_absent` the request carries If-None-Match: *,
    // and an existing blob fails it with service_error (409, "BlobAlreadyExists").
    void upload(std::string_view container, std::string_view blob, std::string_view data, bool if_absent) const;

    // Delete Blob; returns true when the service deleted it.
    bool delete_blob(std::string_view container, std::string_view blob) const;

    // Create Container; an existing container is no error.
    void create_container(std::string_view container) const;

    // Delete the blobs in one batch request (at most 256); one reply per blob, in order.
    std::vector<batch_reply_part> delete_batch(std::string_view container, const std::vector<std::string>& blobs) const;

private:
    // The path of a blob as sent ("/<service path>/<container>/<encoded blob>"); an empty blob
    // names the container.
    std::string path_(std::string_view container, std::string_view blob) const;
    // Add the date, version and authorization headers of a request to `headers`.
    void authorize_(std::string_view method, std::string_view path, std::string_view query, header_list& headers,
                    std::size_t content_length) const;
    // Send one request (with the retry policy) and return the reply; throws transport_error when
    // no reply came and service_error for a status of 400 or more.
    http::reply send_(http::method method, std::string_view container, std::string_view blob, std::string query,
                      header_list headers, std::string_view body = {}) const;

    std::string base_url_;   // without a trailing "/" and without the query
    std::string sas_query_;  // without "?"
    std::string account_;
    std::string account_key_;
    std::shared_ptr<token_credential> credential_;
    azure_blob_options options_;
    auth auth_;
};

}  // namespace storage::azure
