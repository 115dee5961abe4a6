#include "index/holder/index_files.hpp"

#include "runtime/async/chain.hpp"

namespace velari::impl {

async::promise<velari_core::datafile> write_index_file(const indexed_column& column, const nd::array& samples,
                                                       const nd::type& type) {
    const auto format = velari_core::datafile_format_v2::make(type, {0, 0});
    auto writer = velari_core::make_chunk_datafile_writer_v2(std::get<velari_core::datafile_format_v2::chunk_v2>(format.value),
                                                             column.storage_writer(), column.storage_reader());
    const auto count = static_cast<std::int32_t>(samples.size());
    return writer->write(samples).then([writer, format, count](velari_core::datafile_header header) {
        return velari_core::datafile(velari_core::datafile::data{std::move(header), format, count});
    });
}

async::promise<nd::array> read_index_file(const velari_core::datafile& file, std::shared_ptr<storage::reader> storage) {
    auto reader = velari_core::create_datafile_reader(file.format(), file, std::move(storage));
    return reader->request_all().then([reader](nd::array all) { return all; });
}

}  // namespace velari::impl
