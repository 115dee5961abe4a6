#include "storage/gcs/factory.hpp"

#include "storage/cloud/provider_helpers.hpp"
#include "storage/gcs/reader.hpp"
#include "storage/gcs/writer.hpp"

namespace storage {

void register_gcs_provider_factory() {
    register_provider_factory(cloud_kind::gcs,
                              std::make_shared<cloud::function_factory<&make_gcs_reader, &make_gcs_writer>>());
}

}  // namespace storage
