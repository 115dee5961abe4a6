// Start-up of the hosted-service client: the holder gets a client over the API base URL setting,
// and the storage layer's door to the hosted service is pointed at it.
#pragma once

#include <string>

namespace backend {

// Put a client over `api_url` (empty: the NORVANE_API_URL setting) into the holder and install
// it as the storage layer's hosted service. The module's start-up calls it once; calling it again
// replaces the client.
void install_hosted_service(std::string api_url = {});

}  // namespace backend
