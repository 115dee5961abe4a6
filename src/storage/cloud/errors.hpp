// Errors of the helpers shared by the cloud backends (signing, encodings, request texts).
#pragma once

#include "runtime/base/exception.hpp"

namespace storage::cloud {

struct exception : base::exception {
    using base::exception::exception;
};
// A text that should hold base64 or percent-encoding does not.
struct invalid_encoding : exception {
    using exception::exception;
};
// A PEM private key that OpenSSL cannot read.
struct invalid_private_key : exception {
    using exception::exception;
};
// OpenSSL failed while signing.
struct signing_failed : exception {
    using exception::exception;
};

}  // namespace storage::cloud
