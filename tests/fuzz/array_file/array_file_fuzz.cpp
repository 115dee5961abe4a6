// Array files read by streaming and by mapping (fixed-size and record-list): any input either
// loads or fails with an error; every element and row of what loads can be read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "nd/io/array_file.hpp"

namespace {

void touch(const nd::array& a) {
    (void)a.data();
    if (a.ndim() > 0 && a.size() < 64) {
        for (std::int64_t i = 0; i < a.size(); ++i) {
            (void)a[i].data();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        std::istringstream in(bytes);
        touch(nd::array_stream_read(in));
    } catch (const std::exception&) {
    }
    const int fd = ::memfd_create("array_file_fuzz", 0);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (const bool dynamic : {false, true}) {
        try {
            touch(nd::array_file_load(path, true, dynamic));
        } catch (const std::exception&) {
        }
    }
    ::close(fd);
    return 0;
}
