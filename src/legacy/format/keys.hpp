// Storage keys of the older dataset format: the root commit's id, a commit's folder prefix, the
// check that a name read from the dataset is safe to put into a key, and the companion lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// The id the format gives its first commit; the reader holds it as the empty id.
inline constexpr std::string_view root_commit_id = "firstdbf9474d461a19e9333c2fd19b46115348f";

// "versions/<commit>/", or "" for the root commit (the empty id).
std::string version_prefix(const std::string& commit);

// The first name holding "_downsampled_", or "".
std::string find_downsampled_tensors(const std::vector<std::string>& names);

namespace impl {

// True when `name` may become part of a storage key: no ".." path segment, no leading "/", no
// "\" and no control byte.
bool is_safe_key_part(std::string_view name) noexcept;

// Throw dataset_corrupted naming `file` when `name` is not a safe key part.
void check_key_part(std::string_view name, std::string_view file);

}  // namespace impl

}  // namespace mirel
