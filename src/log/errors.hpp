// The errors of the operation log. Every class derives from `tavrel::exception`, itself a
// `base::exception`; the messages name the path, version or file they are about.
#pragma once

#include "runtime/base/exception.hpp"

namespace tavrel {

struct exception : base::exception {
    using base::exception::exception;
};

// "Dataset already exists at path '<location>'"
struct log_exists_exception : exception {
    using exception::exception;
};

// "Dataset does not exist at path '<location>'"
struct log_notexists_exception : exception {
    using exception::exception;
};

// "Failed to write file: '<path>'"
struct write_failed_exception : exception {
    using exception::exception;
};

// An operation name that the registry does not know.
struct unknown_operation_exception : exception {
    using exception::exception;
};

// "The version <version> does not exist"
struct version_not_found_exception : exception {
    using exception::exception;
};

// A commit file whose bytes are not all there (a crash or a read during a write on a storage
// without atomic writes): "Commit file '<path>' is incomplete: ..."
struct torn_commit_exception : exception {
    using exception::exception;
};

// A branch id that would leave the log's folder: "Invalid branch id '<id>'"
struct invalid_branch_id_exception : exception {
    using exception::exception;
};

// A call that needs the log's writer on a log opened for reading only.
struct read_only_log_exception : exception {
    using exception::exception;
};

}  // namespace tavrel
