// The GCS backend's entry in the storage factory's registry (gs://, gcs:// and gcp:// URLs).
#pragma once

namespace storage {

// Install the GCS reader and writer factory; called at start-up.
void register_gcs_provider_factory();

}  // namespace storage
