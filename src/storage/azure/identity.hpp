// Bearer tokens of the Azure identity chain: a service principal's client secret (read from the
// environment) and the managed identity of the host, asked in that order.
#pragma once

#include <memory>
#include <string>

#include "storage/azure/client.hpp"

namespace storage::azure {

// Whether the environment allows the identity chain: MSI_ENDPOINT or MSI_SECRET set, or all of
// AZURE_CLIENT_ID, AZURE_TENANT_ID and AZURE_CLIENT_SECRET.
bool identity_chain_allowed();

// A token of a service principal, by the client-credentials grant at
// `<authority_host>/<tenant>/oauth2/v2.0/token`.
std::shared_ptr<token_credential> make_client_secret_credential(std::string authority_host, std::string tenant,
                                                                std::string client_id, std::string client_secret,
                                                                std::string ca_file);

// A token of the host's managed identity from `endpoint` (an App Service identity endpoint when
// `secret` is set, else the instance metadata service's token URL).
std::shared_ptr<token_credential> make_managed_identity_credential(std::string endpoint, std::string secret,
                                                                   std::string ca_file);

// The chain of the environment: the client secret of AZURE_TENANT_ID, AZURE_CLIENT_ID and
// AZURE_CLIENT_SECRET (authority from AZURE_AUTHORITY_HOST, default the public cloud's), then the
// managed identity (MSI_ENDPOINT and MSI_SECRET, else the instance metadata service). The first
// that yields a token wins; when none does, authentication_error lists why each failed.
std::shared_ptr<token_credential> make_environment_chain(const std::string& ca_file);

}  // namespace storage::azure
