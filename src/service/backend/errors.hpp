// The errors of the hosted-service client. A reply's status picks the class; the message is the
// reply body as text. Catching authorization_error also catches both agreement failures.
#pragma once

#include "runtime/base/exception.hpp"

#include <string>
#include <vector>

namespace backend {

// Root of the hosted-service errors; made itself for an error status without a class of its own
// (3xx, 402, 405 to 421, 5xx and the like).
struct exception : base::exception {
    using base::exception::exception;
};

struct bad_request_error : exception {
    using exception::exception;
};

struct authentication_error : exception {
    using exception::exception;
};

struct authorization_error : exception {
    using exception::exception;
};

struct agreement_error : authorization_error {
    using authorization_error::authorization_error;
};

// The user declined the dataset owner's terms; keeps the terms that were shown.
struct agreement_not_accepted_error : agreement_error {
    explicit agreement_not_accepted_error(std::vector<std::string> terms)
        : agreement_error(
              "You did not accept the agreement. Make sure you type in the dataset name exactly as it appears."),
          terms_(std::move(terms)) {}

    const std::vector<std::string>& terms() const noexcept { return terms_; }

private:
    std::vector<std::string> terms_;
};

struct not_logged_in_agreement_error : agreement_error {
    not_logged_in_agreement_error() : agreement_error("You are not logged in. Please log in to accept the agreement.") {}
};

struct not_found_error : exception {
    using exception::exception;
};

struct unprocessable_entity_error : exception {
    using exception::exception;
};

// A hosted dataset path, organisation or dataset name that cannot be sent to the service.
struct incorrect_mirel_path_error : exception {
    using exception::exception;
};

}  // namespace backend
