// Keys that try to leave a provider's root, and the check that a provider refuses each of them
// for every operation before any request; shared by the provider tests of every backend. The
// caller stores "x" = "kept" through a sibling of the root ("../victim/x" names it) and hands its
// reader in, which must still hold exactly that afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/errors.hpp"
#include "storage/provider.hpp"
#include "storage/storage_runtime.hpp"

namespace velari_test {

inline std::vector<std::string> hostile_keys() {
    return {std::string("..\0", 3), "../victim/x", "a/../../b", "a/./b", "/abs", "x\n", "../victim"};
}

// What a provider can do beyond length and read: a web reader neither lists nor writes.
struct hostile_scope {
    bool lists = true;
};

inline void expect_hostile_keys_refused(const std::shared_ptr<storage::reader>& reader,
                                        const std::shared_ptr<storage::writer>& writer,
                                        const std::shared_ptr<storage::reader>& victim, hostile_scope scope = {}) {
    const auto data = base::read_buffer::from_string("hostile");
    for (const auto& key : hostile_keys()) {
        SCOPED_TRACE(testing::PrintToString(key));
        EXPECT_THROW(wait(reader->length(key)), storage::invalid_key);
        EXPECT_THROW(wait(reader->read(key, {0, 0}, {})), storage::invalid_key);
        EXPECT_THROW(reader->sub_reader(key), storage::invalid_key);
        if (scope.lists) {
            EXPECT_THROW(wait(reader->metadata(key)), storage::invalid_key);
            EXPECT_THROW(wait(reader->list(key)), storage::invalid_key);
        }
        if (writer) {
            EXPECT_THROW(wait(writer->write(key, data)), storage::invalid_key);
            EXPECT_THROW(wait(writer->write_if_absent(key, data)), storage::invalid_key);
            EXPECT_THROW(wait(writer->remove(key)), storage::invalid_key);
            EXPECT_THROW(wait(writer->remove_prefix(key)), storage::invalid_key);
            EXPECT_THROW(writer->sub_writer(key), storage::invalid_key);
        }
    }
    EXPECT_EQ(std::string(wait(victim->read("x", {0, 0}, {})).string_view()), "kept");
    if (scope.lists) {
        const auto listed = wait(victim->list(""));
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].path, "x");
    }
}

}  // namespace velari_test
