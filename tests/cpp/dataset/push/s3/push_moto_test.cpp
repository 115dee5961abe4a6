// Push to a bucket of S3 (moto on loopback).
#include "push_fixture.hpp"

#include "storage/s3/moto_peer.hpp"
#include "storage/s3/s3_provider.hpp"

namespace push_test {
namespace {

[[maybe_unused]] const auto* const registered = velari_test::moto();

TEST(dataset_push, brings_an_s3_bucket_up_to_date) {
    VELARI_MOTO_ACCOUNT(account);
    velari_test::moto()->create_bucket(account, "push");
    const storage::options_map options = {{"aws_access_key_id", account.user.access_key_id},
                                          {"aws_secret_access_key", account.user.secret_access_key},
                                          {"endpoint_url", account.endpoint},
                                          {"region_name", "us-east-1"}};
    auto source = make_source(container_test::fresh_location(container_test::location_kind::local_folder));
    check_push_brings_target_up_to_date(source, storage::s3_writer::create("push/ds", options, nullptr));
}

}  // namespace
}  // namespace push_test
