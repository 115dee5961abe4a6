// First: inside velari_core, the chunk format record would hide the chunk layout namespace
// this header names.
#include "format/datafile/reader_v1.hpp"

#include "index/holder/index_files.hpp"

#include "runtime/async/chain.hpp"

namespace velari::impl {

velari_core::datafile_format index_file_format() {
    velari_core::datafile_format format;
    format.format = velari_core::chunk_format{};
    format.strategy = velari_core::num_bytes{8'000'000};
    return format;
}

async::promise<velari_core::datafile> write_index_datafile(std::shared_ptr<storage::writer> writer,
                                                           std::shared_ptr<storage::reader> reader,
                                                           const nd::array& samples,
                                                           const velari_core::datafile_format& format,
                                                           const nd::type& type) {
    const auto& chunk = std::get<velari_core::chunk_format>(format.format);
    const auto file_format = velari_core::datafile_format_v2::make(
        type, {static_cast<std::uint8_t>(chunk.chunk_compression), static_cast<std::uint8_t>(chunk.sample_compression)});
    std::shared_ptr<velari_core::datafile_writer> file_writer;
    if (const auto* v2 = std::get_if<velari_core::datafile_format_v2::chunk_v2>(&file_format.value)) {
        file_writer = velari_core::make_chunk_datafile_writer_v2(*v2, std::move(writer), std::move(reader));
    } else {
        file_writer = velari_core::make_chunk_datafile_writer(
            std::get<velari_core::datafile_format_v2::chunk>(file_format.value), std::move(writer), std::move(reader));
    }
    const auto count = static_cast<std::int32_t>(samples.size());
    return file_writer->write(samples).then([file_writer, file_format, count](velari_core::datafile_header header) {
        return velari_core::datafile(velari_core::datafile::data{std::move(header), file_format, count});
    });
}

async::promise<velari_core::datafile> write_index_file(const indexed_column& column, const nd::array& samples,
                                                       const nd::type& type) {
    return write_index_datafile(column.storage_writer(), column.storage_reader(), samples, index_file_format(), type);
}

async::promise<nd::array> read_index_file(const velari_core::datafile& file, std::shared_ptr<storage::reader> storage) {
    auto reader = velari_core::create_datafile_reader(file.format(), file, std::move(storage));
    return reader->request_all().then([reader](nd::array all) { return all; });
}

}  // namespace velari::impl
