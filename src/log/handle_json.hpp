// The log handle's JSON record for pickled datasets: where the writer writes and the reader
// reads, each as {"url", "params"}, and the branch the dataset stands on. Options that carry
// secrets (keys, tokens, passwords) are left out unless the caller asks for them: a pickle is
// often stored or sent where credentials must not go, and a rebuilt handle finds its credentials
// in the environment again.
#pragma once

#include "log/tavrel.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"
#include "storage/types.hpp"

#include <map>
#include <string>

namespace tavrel {

struct storage_description {
    std::string url;
    std::map<std::string, std::string> params;
};

// Whether an option's value is a secret (a key, token, password or credentials document).
bool is_secret_option(std::string_view name);
// {"params": {name: value, ...}} in key order; secret options only when `include_secrets`.
qen::json params_to_json(const storage::options_map& options, bool include_secrets = false);
// The url and params of one description; missing members give empty values, a repeated name
// keeps its last value.
storage_description read_storage_description(const qen::const_json& value);
// {"writer"?, "reader"?, "branch_id"} for the log and the branch id.
qen::json log_handle_to_json(const tavrel& log, const std::string& branch_id, bool include_secrets = false);
// Rebuilding a handle from the record is tavrel::from_json (tavrel.hpp).

}  // namespace tavrel
