// Start-up of the hosted-service client: the holder gets a client over the API base URL setting,
// and the storage layer's door to the hosted service is pointed at it.
#pragma once

#include <string>

namespace backend {

// Put a client over `api_url` (empty: the NORVANE_API_URL setting) into the holder and install
// it as the storage layer's hosted service. The module's start-up calls it once; calling it again
// replaces the client.
void install_hosted_service(std::string api_url = {});

// Fork hooks for the module's host object: before a fork the holder's client is dropped (requests
// in flight keep theirs); afterwards, in the parent and in the child, a fresh client is built over
// the same API base URL, reading NORVANE_AUTH_PROVIDER and the CA bundle again. Both do nothing
// unless a client was installed.
void prepare_fork();
void after_fork();

}  // namespace backend
