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

namespace {

// Serves one object from memory; ranges are cut to the object.
class bytes_reader final : public storage::reader {
public:
    explicit bytes_reader(std::vector<std::uint8_t> bytes)
        : bytes_(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes))) {}

    async::promise<base::read_buffer> read(const std::string&, std::pair<std::int64_t, std::int64_t> range,
                                           storage::fetch_options) override {
        if (range.first > 0 || range.second > 0) {
            const auto end = std::min<std::size_t>(static_cast<std::size_t>(range.second), bytes_.size());
            const auto begin = std::min<std::size_t>(static_cast<std::size_t>(range.first), end);
            return async::make_fulfilled_promise(bytes_.subrange(begin, end));
        }
        return async::make_fulfilled_promise(bytes_);
    }
    async::promise<std::int64_t> length(const std::string&) override {
        return async::make_fulfilled_promise<std::int64_t>(static_cast<std::int64_t>(bytes_.size()));
    }
    async::promise<std::vector<storage::resource_meta>> list(const std::string&) override {
        return async::make_fulfilled_promise(std::vector<storage::resource_meta>{});
    }
    async::promise<std::optional<storage::resource_meta>> metadata(const std::string&) override {
        return async::make_fulfilled_promise(std::optional<storage::resource_meta>{});
    }
    std::shared_ptr<reader> sub_reader(const std::string&) override { return nullptr; }
    std::shared_ptr<storage::writer> writer() override { return nullptr; }
    storage::options_map options() const override { return {}; }
    std::string url() const override { return "fuzz://"; }
    async::promise<void> refresh_credentials() override { return async::make_fulfilled_promise(); }

private:
    base::read_buffer bytes_;
};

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

// Byte 0: layout flags and dtype; bytes 1-2: header size; byte 3: sample count; the rest: the file.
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
    const auto format = velari_core::datafile_format_v2::make(nd::type(dtype), {0, 0});
    try {
        auto reader = velari_core::create_datafile_reader(format, velari_core::datafile({header, format, count}),
                                                          std::make_shared<bytes_reader>(std::move(file)));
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
