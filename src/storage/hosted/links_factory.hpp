// The links factory: given an organisation and a creds key, it asks the hosted service for the
// stored cloud credentials and delivers a link storage provider that carries them. One factory
// is installed process-wide as the resolver of linked data (replaced by every hosted open); the
// reader of the older dataset format reads it from here.
#pragma once

#include "storage/provider.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace client {

// Called once per request: with a provider and no error, or with a provider without credentials
// and the error of the failed request. It may run on any thread.
using links_ready_callback = std::function<void(std::shared_ptr<storage::reader>, std::exception_ptr)>;

// (org_id, creds_key, on_ready).
using links_factory =
    std::function<void(const std::string& org_id, const std::string& creds_key, links_ready_callback on_ready)>;

// A links factory bound to a copy of the hosted-service token. An empty org_id delivers a
// provider without credentials at once, without a request.
links_factory generate_links_factory(std::string token);

// Install the process-wide resolver of linked data, replacing the previous one.
void install_links_factory(links_factory factory);

// The current resolver (a copy, safe to call while another is installed); empty before the
// first installation.
links_factory current_links_factory();

}  // namespace client
