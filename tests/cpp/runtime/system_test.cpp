#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "runtime/base/system.hpp"

namespace {

namespace fs = std::filesystem;

class temp_dir {
public:
    temp_dir() {
        path_ = fs::temp_directory_path() / ("velari_system_test_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~temp_dir() { fs::remove_all(path_); }
    fs::path file(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary) << content;
        return path_ / name;
    }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

TEST(random_engine, threads_get_independent_engines) {
    std::array<std::uint32_t, 2> draws{};
    std::array<const std::mt19937*, 2> engines{};
    std::thread a([&] { engines[0] = &base::random_engine(); draws[0] = base::random_engine()(); });
    std::thread b([&] { engines[1] = &base::random_engine(); draws[1] = base::random_engine()(); });
    a.join();
    b.join();
    EXPECT_NE(engines[0], engines[1]);
    EXPECT_NE(draws[0], draws[1]);
    EXPECT_EQ(&base::random_engine(), &base::random_engine());
}

TEST(random_engine, reseed_changes_the_sequence) {
    const std::mt19937 before = base::random_engine();
    base::reseed_random_engine();
    EXPECT_NE(before, base::random_engine());
}

TEST(random_engine, forked_child_reseeded_draws_differently) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        base::reseed_random_engine();
        const std::uint32_t value = base::random_engine()();
        (void)!::write(pipe_fds[1], &value, sizeof value);
        ::_exit(0);
    }
    const std::uint32_t parent = base::random_engine()();
    std::uint32_t child = 0;
    ASSERT_EQ(::read(pipe_fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_NE(parent, child);
}

// Two children forked from one parent state, with no hook of ours run in between (a plain
// fork() by a loader library), must not repeat each other's identifiers: they name temporary
// files and commit clients.
TEST(generate_uuid, plain_forked_children_never_repeat_each_other) {
    base::generate_uuid();  // the parent's engine exists before the forks
    auto child_uuid = [] {
        int pipe_fds[2];
        EXPECT_EQ(::pipe(pipe_fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const auto id = base::generate_uuid();
            (void)!::write(pipe_fds[1], id.data(), id.size());
            ::_exit(0);
        }
        std::string id(36, '\0');
        EXPECT_EQ(::read(pipe_fds[0], id.data(), id.size()), 36);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return id;
    };
    const auto first = child_uuid();
    const auto second = child_uuid();
    EXPECT_NE(first, second);
    EXPECT_NE(first, base::generate_uuid());
}

TEST(generate_uuid, is_a_random_version_4_uuid) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto id = base::generate_uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(system_memory_free, is_positive_and_below_physical_memory) {
    const auto free = base::system_memory_free();
    const auto physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    EXPECT_GT(free, 0u);
    EXPECT_LE(free, physical);
}

TEST(find_ca_bundle, first_existing_regular_path_wins) {
    temp_dir dir;
    const std::string folder = (dir.path() / "folder").string();
    fs::create_directories(folder);
    const std::string missing = (dir.path() / "missing.pem").string();
    const std::string bundle = dir.file("cert.pem", "x").string();
    const std::string later = dir.file("later.pem", "y").string();
    const std::string link = (dir.path() / "link.pem").string();
    fs::create_symlink(bundle, link);

    const std::array<std::string_view, 4> list = {missing, folder, bundle, later};
    EXPECT_EQ(base::find_first_file(list), bundle);
    const std::array<std::string_view, 2> via_link = {folder, link};
    EXPECT_EQ(base::find_first_file(via_link), link);
    const std::array<std::string_view, 2> none = {missing, folder};
    EXPECT_EQ(base::find_first_file(none), "");

    ASSERT_EQ(base::ca_bundle_paths().size(), 7u);
    EXPECT_EQ(base::ca_bundle_paths()[0], "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(base::find_ca_bundle(), base::find_first_file(base::ca_bundle_paths()));
}

TEST(map_file, maps_and_outlives_the_file) {
    temp_dir dir;
    const auto path = dir.file("data.bin", "hello mapped world");
    base::read_buffer tail;
    {
        const auto mapped = base::map_file(path.string());
        ASSERT_EQ(mapped.size(), 18u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.data()), mapped.size()), "hello mapped world");
        tail = base::read_buffer(mapped).subrange(6, 12);
    }
    fs::remove(path);
    EXPECT_EQ(tail.string_view(), "mapped");
}

TEST(map_file, failures_name_the_path) {
    temp_dir dir;
    const std::string missing = (dir.path() / "missing").string();
    const std::string empty = dir.file("empty", "").string();
    const std::string folder = dir.path().string();
    for (const auto& path : {missing, empty, folder}) {
        try {
            base::map_file(path);
            ADD_FAILURE() << path;
        } catch (const base::mmap_failed& e) {
            EXPECT_EQ(std::string(e.what()), "Can't open file '" + path + "' for mmap.");
        }
    }
}

}  // namespace
