#include "storage/copy.hpp"
#include "storage/errors.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/memory/memory.hpp"

#include "storage_runtime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using velari_test::wait;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

struct temp_folder {
    temp_folder() {
        char name[] = "/tmp/velari-copy-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~temp_folder() { fs::remove_all(path); }
    fs::path path;
};

std::vector<storage::resource_meta> entries(std::initializer_list<const char*> keys) {
    std::vector<storage::resource_meta> out;
    for (const auto* key : keys) {
        out.push_back({key, 0, {}, {}});
    }
    return out;
}

TEST(storage_copy, copies_a_listing_between_memory_and_disk) {
    temp_folder folder;
    auto source = storage::memory_writer::scratch();
    for (int i = 0; i < 250; ++i) {
        wait(source->write("d/" + std::to_string(i), base::read_buffer::from_string(std::string(i, 'x'))));
    }
    auto disk = std::make_shared<storage::filesystem_writer>(folder.path.string());
    wait(disk->write("untouched", base::read_buffer::from_string("stays")));
    auto from = source->reader();
    wait(storage::copy_listed(from->list(""), from, disk));
    const auto copied = wait(disk->reader()->list(""));
    ASSERT_EQ(copied.size(), 251u);
    EXPECT_EQ(wait(disk->reader()->read("d/42", {0, 0}, {})).string_view(), std::string(42, 'x'));
    EXPECT_EQ(wait(disk->reader()->read("untouched", {0, 0}, {})).string_view(), "stays");

    // And back into another store.
    auto target = storage::memory_writer::scratch();
    auto disk_reader = disk->reader();
    wait(storage::copy_listed(disk_reader->list("d"), disk_reader, target));
    EXPECT_EQ(wait(target->reader()->list("")).size(), 250u);
    EXPECT_EQ(wait(target->reader()->read("d/249", {0, 0}, {})).size(), 249u);

    wait(storage::copy_resources({}, disk_reader, target));  // nothing to do
}

TEST(storage_copy, fails_with_the_first_error_and_keeps_what_was_written) {
    auto source = storage::memory_writer::scratch();
    wait(source->write("a", base::read_buffer::from_string("1")));
    wait(source->write("c", base::read_buffer::from_string("3")));
    auto target = storage::memory_writer::scratch();
    EXPECT_THROW(wait(storage::copy_resources(entries({"a", "missing", "c"}), source->reader(), target)),
                 storage::storage_key_not_found);
    // The objects in flight settle before the copy fails; nothing is rolled back.
    EXPECT_EQ(wait(target->reader()->read("a", {0, 0}, {})).string_view(), "1");

    auto failing_listing = async::make_error_promise<std::vector<storage::resource_meta>>(
        std::make_exception_ptr(storage::storage_access_denied("Access denied")));
    EXPECT_THROW(wait(storage::copy_listed(std::move(failing_listing), source->reader(), target)),
                 storage::storage_access_denied);
}

TEST(storage_copy, never_writes_outside_a_local_destination) {
    temp_folder folder;
    auto source = storage::memory_writer::scratch();
    const auto destination = folder.path / "dest";
    auto disk = std::make_shared<storage::filesystem_writer>(destination.string());
    auto from = source->reader();
    // A listing that names a key outside the root: no provider reads or writes it.
    EXPECT_THROW(wait(storage::copy_listed(async::make_fulfilled_promise(entries({"../escaped"})), from, disk)),
                 storage::invalid_key);
    EXPECT_FALSE(fs::exists(folder.path / "escaped"));
}

}  // namespace
