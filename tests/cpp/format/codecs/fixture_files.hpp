// Fixtures that a library can only write to a file: a private temporary path, and the bytes
// read back once the file is gone.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_fixtures {

inline std::string temp_path(const std::string& suffix) {
    static std::atomic<int> counter{0};
    return (std::filesystem::temp_directory_path() /
            ("velari-fixture-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix))
        .string();
}

// Read the file's bytes and remove it.
inline std::vector<std::uint8_t> take_file(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(path);
    return bytes;
}

}  // namespace test_fixtures
