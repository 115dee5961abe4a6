#include "storage/azure/factory.hpp"

#include "storage/azure/reader.hpp"
#include "storage/azure/writer.hpp"
#include "storage/cloud/provider_helpers.hpp"

namespace storage {

void register_azure_provider_factory() {
    register_provider_factory(cloud_kind::azure,
                              std::make_shared<cloud::function_factory<&make_azure_reader, &make_azure_writer>>());
}

}  // namespace storage
