#include "storage/local/file_ops.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

struct temp_folder {
    temp_folder() {
        char name[] = "/tmp/velari-local-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~temp_folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A writer killed at an arbitrary point of a large write leaves either the old object or the
// new one, never a torn file; the temporary file it leaves behind is not listed.
TEST(local_atomic_write, a_killed_writer_never_leaves_a_torn_object) {
    temp_folder folder;
    const std::string path = (folder.path / "commit.json").string();
    constexpr std::size_t size = 32 << 20;
    const auto old_bytes = base::read_buffer::from_string(std::string(size, 'a'));
    ASSERT_TRUE(storage::impl::file_write(path, "commit.json", old_bytes, false));

    for (int round = 0; round < 3; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            const auto new_bytes = base::read_buffer::from_string(std::string(size, 'b'));
            for (;;) {
                (void)::write(ready[1], "w", 1);  // a write is about to start
                storage::impl::file_write(path, "commit.json", new_bytes, false);
                storage::impl::file_write(path, "commit.json", old_bytes, false);
            }
        }
        ::close(ready[1]);
        // Let a few writes pass, then kill the child somewhere inside the next one.
        int started = 0;
        char byte = 0;
        while (started < 3 && ::read(ready[0], &byte, 1) == 1) {
            ++started;
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);
        ASSERT_EQ(started, 3);

        const std::string now = slurp(path);
        ASSERT_EQ(now.size(), size) << "round " << round;
        EXPECT_TRUE(now == std::string(size, 'a') || now == std::string(size, 'b')) << "round " << round;
        const auto listed = storage::impl::file_list(folder.path.string() + "/", folder.path.string() + "/");
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].path, "commit.json");
    }
}

TEST(local_atomic_write, an_exclusive_write_never_replaces) {
    temp_folder folder;
    const std::string path = (folder.path / "d" / "meta").string();
    EXPECT_TRUE(storage::impl::file_write(path, "d/meta", base::read_buffer::from_string("first"), true));
    EXPECT_FALSE(storage::impl::file_write(path, "d/meta", base::read_buffer::from_string("second"), true));
    EXPECT_EQ(slurp(path), "first");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path / "d"), fs::directory_iterator()), 1);
}

}  // namespace
