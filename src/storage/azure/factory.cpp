#include "storage/azure/factory.hpp"

#include "storage/azure/reader.hpp"
#include "storage/azure/writer.hpp"
#include "storage/factory.hpp"

namespace storage {

namespace {

class azure_factory final : public provider_factory {
public:
    std::shared_ptr<reader> make_reader(const std::string& location, const options_map& options,
                                        credentials_provider refresher) override {
        return make_azure_reader(location, options, std::move(refresher));
    }
    std::shared_ptr<writer> make_writer(const std::string& location, const options_map& options,
                                        credentials_provider refresher) override {
        return make_azure_writer(location, options, std::move(refresher));
    }
};

}  // namespace

void register_azure_provider_factory() { register_provider_factory(cloud_kind::azure, std::make_shared<azure_factory>()); }

}  // namespace storage
