// The errors of the older-format reader: its root `mirel::exception`, a dataset whose commit
// metadata is missing, and a dataset whose stored files contradict themselves or are unsafe.
#pragma once

#include "runtime/base/exception.hpp"

#include <string>

namespace mirel {

struct exception : base::exception {
    using base::exception::exception;
};

// A commit's "dataset_meta.json" is missing: "Dataset '<resource>' not_found", with the details
// "resource" and "reason".
struct dataset_not_found : exception {
    dataset_not_found(const std::string& resource, const std::string& reason)
        : exception("Dataset '{}' not_found", resource) {
        details()["resource"] = resource;
        details()["reason"] = reason;
    }
};

// Stored content the reader cannot use. The message is always "dataset_corrupted"; the details
// hold "message" = "Dataset is corrupted" and the "reason" that tells the cases apart.
struct dataset_corrupted : exception {
    explicit dataset_corrupted(const std::string& reason) : exception("dataset_corrupted") {
        details()["message"] = "Dataset is corrupted";
        details()["reason"] = reason;
    }
};

// The reason of lookups past the rows a tensor's chunk index covers, and of chunk indexes that
// cannot be decoded.
inline constexpr const char* chunk_id_encoder_corrupted = "chunk id encoder is corrupted";

}  // namespace mirel
