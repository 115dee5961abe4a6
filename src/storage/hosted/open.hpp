// Opening storage by URL, asynchronously: `storage::create_reader` and `storage::create_writer`
// send hosted dataset URLs (ov://org/dataset, mirel://org/dataset, optionally with a view or a
// version) to the hosted service, which names the real location, temporary credentials and the
// access granted, and every other URL straight to the factory by scheme.
#pragma once

#include "runtime/async/promise.hpp"
#include "storage/paths.hpp"
#include "storage/provider.hpp"

#include <optional>
#include <string>

namespace storage {

// The parts of a hosted dataset URL "<ov|mirel>://<org>/<name>[@<version>]": the name ends in
// "/"; a name holding "/.queries/" is split into the dataset name (up to and with the "/"
// before ".queries/") and the view (from ".queries/" on).
struct hosted_path {
    std::string org_id;
    std::string name;
    std::string version;  // with its "@"; empty when there is none
    std::string view;     // empty when the URL names no view
};

// The parts of a hosted dataset URL, or nothing when the text is not one.
std::optional<hosted_path> parse_dataset_path(const std::string& url);

// A reader for any URL. Errors of the factory come back as a failed promise: an unknown scheme
// as client::invalid_schema_error, the others as a plain base::exception with their text.
async::promise<std::shared_ptr<reader>> create_reader(const dataset_url& url, options_map options);

// A writer for any URL; hosted datasets opened read-only fail with client::read_only_error.
async::promise<std::shared_ptr<writer>> create_writer(const dataset_url& url, options_map options);

// A reader of a hosted dataset. A malformed URL throws the hosted service's path error at the
// call. With "origin_path" in the options no request is made.
async::promise<std::shared_ptr<reader>> create_hosted_reader(const std::string& url, options_map options);

}  // namespace storage

namespace client {

// The writer of a resolved hosted dataset: refused with client::read_only_error when the options'
// "mode" is "r".
std::shared_ptr<storage::writer> make_hosted_writer(const std::string& path, const storage::options_map& options);

}  // namespace client
