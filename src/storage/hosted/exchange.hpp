// The credential exchange with the hosted service: the refresher every cloud reader and writer
// made by the factory is given, the text form of the service's "creds" objects, and the storage
// types the service names in "repo_type".
#pragma once

#include "runtime/async/promise.hpp"
#include "runtime/qen/json.hpp"
#include "storage/types.hpp"

#include <string>

namespace storage {

enum class reader_type { s3 = 0, gcs = 1, http = 2, file = 3, mem = 4, cache = 5, azure = 6, unknown = 7 };

// The storage type a "repo_type" value names: "s3" and any text starting with "s3", else exactly
// "gcs", "http", "file", "mem", "cache" or "azure"; anything else is `unknown` (logged as a
// warning). A value that is not text throws client::exception.
reader_type reader_type_from_json(qen::json_cref value);

// Fresh credentials for a provider's options: asks the hosted service by "creds_key" (5 attempts)
// or by "ds_name" with `mode` (one attempt); options with neither come back unchanged. Fails with
// the service's error, or client::exception for an answer without a "creds" object.
async::promise<options_map> exchange_link_credentials(const options_map& creds, const std::string& mode);

}  // namespace storage

namespace client {

// The text form of a "creds" object: texts as they are, numbers as unsigned decimal integers
// (fractions dropped); null members and empty objects are skipped; any other member throws
// client::exception naming the member. A value that is not an object gives an empty map.
storage::options_map creds_to_map(qen::json_cref creds);

// Write the text form of every member of `creds` over `options`.
void merge_creds(storage::options_map& options, qen::json_cref creds);

}  // namespace client
