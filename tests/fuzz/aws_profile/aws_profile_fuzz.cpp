// The shared AWS credentials and config files on arbitrary bytes: the input is the credentials
// file, a NUL, then the config file; the named profiles are looked up in both. Any text must be
// read without crashing.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "storage/s3/credentials.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string credentials(input.substr(0, split));
    const std::string config(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
    for (const char* profile : {"default", "dev", "profile dev", ""}) {
        try {
            (void)storage::s3::read_profile(credentials, config, profile);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
