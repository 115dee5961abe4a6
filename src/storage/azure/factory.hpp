// The Azure backend's entry in the storage factory's registry (azure:// and az:// URLs).
#pragma once

namespace storage {

// Install the Azure reader and writer factory; called at start-up.
void register_azure_provider_factory();

}  // namespace storage
