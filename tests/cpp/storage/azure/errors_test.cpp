#include "storage/azure/errors.hpp"

#include <gtest/gtest.h>

#include "storage/errors.hpp"

namespace {

template <class Error>
std::string text_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong class: ") + e.what();
    }
}

TEST(azure_errors, each_code_maps_to_its_class_and_text) {
    using storage::azure::service_error;
    EXPECT_EQ(text_of<storage::storage_key_not_found>(
                  storage::map_azure_error(service_error(404, "BlobNotFound", "gone"), "a/b")),
              "[Azure] Key not found:  a/b gone ");
    EXPECT_EQ(text_of<storage::storage_exeeded_block_limit>(
                  storage::map_azure_error(service_error(409, "BlockCountExceedsLimit", "full"), "a/b")),
              "[Azure] Exceeded block limit a/b full ");
    EXPECT_EQ(text_of<storage::storage_other_error>(
                  storage::map_azure_error(service_error(403, "AuthorizationFailure", "no"), "a/b")),
              "[Azure]  Error with codeAuthorizationFailure a/b no ");
    // Codes match exactly, letter case included.
    EXPECT_EQ(text_of<storage::storage_other_error>(
                  storage::map_azure_error(service_error(404, "blobnotfound", "x"), "k")),
              "[Azure]  Error with codeblobnotfound k x ");
}

}  // namespace
