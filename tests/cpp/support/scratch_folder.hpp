// A fresh folder under /tmp for a test's files, removed with everything in it when the object
// is destroyed (for a function-local static: when the test binary exits).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velari_test {

class scratch_folder {
public:
    // The folder "/tmp/velari-<name>-XXXXXX", the X's chosen by mkdtemp.
    explicit scratch_folder(const std::string& name) {
        std::string pattern = "/tmp/velari-" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a scratch folder " + pattern);
        }
        path_ = pattern;
    }
    ~scratch_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace velari_test
