// Data file readers over any bytes and any record: every request either answers or fails with an
// error, never reads outside the file and never crashes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "format/datafile/datafile.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/async/queue.hpp"
#include "runtime/async/std_future.hpp"
#include "storage/provider.hpp"

#include "../../cpp/format/chunks/fake_reader.hpp"

namespace {

void settle(async::promise<nd::array> p) {
    auto f = async::to_std_future(std::move(p));
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::abort();
    }
    try {
        const nd::array a = f.get();
        if (!a.is_null() && !a.is_scalar()) {
            for (std::int64_t i = 0, n = a.size(); i < n && i < 8; ++i) {
                (void)a[i].shape();
            }
        }
    } catch (const std::exception&) {
    }
}

}  // namespace

// Byte 0: version, layout flags and dtype; bytes 1-2: header size; byte 3: sample count; the rest: the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static async::queue* main = [] {
        auto* q = new async::queue("fuzz", 1);
        async::initialize_main_queue(q);
        return q;
    }();
    (void)main;
    if (size < 4) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    std::uint16_t header_size = 0;
    std::memcpy(&header_size, data + 1, 2);
    const std::int32_t count = data[3] % 32;
    std::vector<std::uint8_t> file(data + 4, data + size);

    velari_core::datafile_header header;
    header.path = "f.chunk";
    header.bytes = file.size();
    header.header_size = header_size;
    header.is_static = (flags & 1) != 0;
    header.has_schema = (flags & 2) != 0;
    const auto dtype = static_cast<nd::dtype>((flags >> 2) % 17);
    // Bit 7: a first-version file, chunk-compressed (lz4) when bit 6 is set as well.
    const auto format = (flags & 0x80) != 0
                            ? velari_core::datafile_format_v2{velari_core::datafile_format_v2::chunk{
                                  nd::type(dtype), static_cast<std::uint8_t>((flags & 0x40) != 0 ? 10 : 0), 0}}
                            : velari_core::datafile_format_v2::make(nd::type(dtype), {0, 0});
    try {
        auto reader = velari_core::create_datafile_reader(format, velari_core::datafile({header, format, count}),
                                                          std::make_shared<test_readers::counting_reader>(std::move(file)));
        for (std::int32_t i = 0; i < count && i < 4; ++i) {
            try {
                settle(reader->request_sample(i));
                settle(reader->request_sample_shape(i));
            } catch (const std::exception&) {
            }
        }
        try {
            settle(reader->request_range_shape(0, count));
            settle(reader->request_range(0, count));
            settle(reader->request_all());
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
    }
    return 0;
}
