#include "storage/gcs/factory.hpp"

#include "storage/factory.hpp"
#include "storage/gcs/reader.hpp"
#include "storage/gcs/writer.hpp"

namespace storage {

namespace {

class gcs_factory final : public provider_factory {
public:
    std::shared_ptr<reader> make_reader(const std::string& location, const options_map& options,
                                        credentials_provider refresher) override {
        return make_gcs_reader(location, options, std::move(refresher));
    }
    std::shared_ptr<writer> make_writer(const std::string& location, const options_map& options,
                                        credentials_provider refresher) override {
        return make_gcs_writer(location, options, std::move(refresher));
    }
};

}  // namespace

void register_gcs_provider_factory() { register_provider_factory(cloud_kind::gcs, std::make_shared<gcs_factory>()); }

}  // namespace storage
