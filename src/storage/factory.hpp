// The storage factory by URL scheme: `storage::make_reader` and `storage::make_writer` pick the
// provider of a dataset URL's scheme and return it at once, throwing on error. Local paths,
// file://, mem://, tmp:// and http(s):// are built in; the cloud schemes (s3://, gs://, gcs://,
// gcp://, azure://, az://) go to the provider factories their backends register at start-up.
#pragma once

#include "storage/paths.hpp"
#include "storage/provider.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace storage {

// Makes the readers and writers of one cloud backend. Thread-safe.
class provider_factory {
public:
    virtual ~provider_factory();
    // A reader or writer at `location` (the URL after its scheme, not normalised).
    virtual std::shared_ptr<reader> make_reader(const std::string& location, const options_map& options,
                                                credentials_provider refresher) = 0;
    virtual std::shared_ptr<writer> make_writer(const std::string& location, const options_map& options,
                                                credentials_provider refresher) = 0;
    // The region of a bucket, for the per-bucket readers of linked data ("us-east-1" unless the
    // backend knows better).
    virtual std::string bucket_region(const std::string& bucket, const options_map& options);
};

// The backends that register: "s3" (s3://), "gcs" (gs://, gcs://, gcp://), "azure" (azure://, az://).
enum class cloud_kind { s3, gcs, azure };

// Install the factory of a backend, replacing an earlier one. Called at start-up.
void register_provider_factory(cloud_kind kind, std::shared_ptr<provider_factory> factory);

// The factory of a backend; throws storage::storage_other_error "The <kind> storage provider is not
// built yet" when none is registered.
std::shared_ptr<provider_factory> find_provider_factory(cloud_kind kind);

// The reader of a URL; throws the errors of its scheme (client::invalid_schema_error for an
// unknown one, ov:// and mirel:// included) and of the provider's constructor.
std::shared_ptr<reader> make_reader(const dataset_url& url, const options_map& options);

// The writer of a URL; http(s):// throws client::unsupported_writer_type, tmp:// gives a writer
// over a new scratch store, tmp:// with a path throws storage::storage_other_error.
std::shared_ptr<writer> make_writer(const dataset_url& url, const options_map& options);

}  // namespace storage
