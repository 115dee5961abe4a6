// The storage layer's door to the hosted-service client, which lives in a higher layer: the
// service layer installs an implementation at start-up; credential refreshes, the links factory
// and the opening of hosted datasets call it. Until one is installed those calls fail with
// storage::storage_other_error. The implementation must check replies: an error status or a
// body that is no answer fails the promise, it never comes back as JSON.
#pragma once

#include "runtime/async/promise.hpp"
#include "runtime/qen/json.hpp"

#include <memory>
#include <string>

namespace storage {

class hosted_service {
public:
    virtual ~hosted_service();

    // The credentials stored under `creds_key` for the organisation; `attempts` > 1 retries a
    // failed request up to that many attempts.
    virtual async::promise<qen::json> storage_creds(const std::string& org_id, const std::string& creds_key,
                                                    const std::string& token, int attempts) = 0;
    // The storage path, type, temporary credentials and access mode of a hosted dataset; an empty
    // mode asks for the access the token has.
    virtual async::promise<qen::json> dataset_creds(const std::string& org_id, const std::string& ds_name,
                                                    const std::string& token, const std::string& mode) = 0;
    // The token of the environment: registered token providers, else NORVANE_TOKEN, else "".
    virtual std::string environment_token() = 0;
    // Throw the service's error for a URL that is not a hosted dataset path.
    [[noreturn]] virtual void reject_dataset_path(const std::string& url) = 0;
};

// Install the process-wide implementation (replacing an earlier one; null removes it).
void install_hosted_service(std::shared_ptr<hosted_service> service);

// The installed implementation; throws storage::storage_other_error when there is none.
std::shared_ptr<hosted_service> current_hosted_service();

}  // namespace storage
