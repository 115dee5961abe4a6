// Sample decoding through the engine against the codec libraries called directly, on the same
// bytes: JPEG against libjpeg-turbo's memory source, LZ4 against LZ4_decompress_safe.
//   codecs_bench --benchmark_format=json | bench/ratios.py
// bench/format/jpeg_pillow.py times Pillow on the same image for the third JPEG figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>
#include <lz4.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "format/chunks/decode.hpp"
#include "format/codecs/jpeg.hpp"
#include "format/codecs/lz4.hpp"
#include "format/types/sample_decode.hpp"

namespace {

// A smooth colour image with some noise, so JPEG sees realistic content.
std::vector<std::uint8_t> test_image(std::uint32_t width, std::uint32_t height) {
    std::mt19937 random(42);
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / width + random() % 16);
            p[1] = static_cast<std::uint8_t>(y * 255 / height + random() % 16);
            p[2] = static_cast<std::uint8_t>((x + y) % 256);
        }
    }
    return pixels;
}

const std::vector<std::uint8_t>& jpeg_file(std::uint32_t side) {
    static std::vector<std::vector<std::uint8_t>> cache(4097);
    auto& file = cache[side];
    if (file.empty()) {
        const auto pixels = test_image(side, side);
        codecs::jpeg_encode(pixels.data(), pixels.size(), side, side, file);
        if (std::FILE* out = std::fopen(("/tmp/velari_bench_" + std::to_string(side) + ".jpg").c_str(), "wb")) {
            std::fwrite(file.data(), 1, file.size(), out);  // for the Pillow comparison
            std::fclose(out);
        }
    }
    return file;
}

void jpeg_decode_engine(benchmark::State& state) {
    const auto& file = jpeg_file(static_cast<std::uint32_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const nd::array image = chunk_format::decompress_sample(file, {}, true, nd::dtype::uint8, codecs::compression::null);
        bytes = image.data().size();
        benchmark::DoNotOptimize(image.data().data());
    }
    if (bytes != std::size_t(state.range(0)) * state.range(0) * 3) {
        state.SkipWithError("wrong decoded size");
    }
}

// The path a stored image column sample takes when read: encoding read from the leading bytes.
void jpeg_decode_column(benchmark::State& state) {
    const auto& file = jpeg_file(static_cast<std::uint32_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const nd::array image = velari_core::decode_compressed_sample(file.data(), file.size(), nd::dtype::uint8);
        bytes = image.data().size();
        benchmark::DoNotOptimize(image.data().data());
    }
    if (bytes != std::size_t(state.range(0)) * state.range(0) * 3) {
        state.SkipWithError("wrong decoded size");
    }
}

void jpeg_decode_library(benchmark::State& state) {
    const auto& file = jpeg_file(static_cast<std::uint32_t>(state.range(0)));
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        jpeg_decompress_struct info{};
        jpeg_error_mgr errors{};
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.data(), file.size());
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        out.resize(std::size_t{info.output_width} * info.output_height * info.output_components);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = out.data() + std::size_t{info.output_scanline} * info.output_width * info.output_components;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(out.data());
    }
}

const std::vector<std::uint8_t>& lz4_input(std::size_t size) {
    static std::vector<std::uint8_t> data;
    if (data.size() != size) {
        std::mt19937 random(7);
        data.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<std::uint8_t>(i % 97 < 60 ? i / 128 : random());
        }
    }
    return data;
}

void lz4_decompress_engine(benchmark::State& state) {
    const auto& raw = lz4_input(static_cast<std::size_t>(state.range(0)));
    const auto block = codecs::lz4_compress(raw.data(), raw.size());
    for (auto _ : state) {
        auto out = codecs::lz4_decompress(block.data(), block.size(), 1);
        benchmark::DoNotOptimize(out.data());
    }
    if (codecs::lz4_decompress(block.data(), block.size(), 1) != raw) {
        state.SkipWithError("wrong bytes");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void lz4_decompress_library(benchmark::State& state) {
    const auto& raw = lz4_input(static_cast<std::size_t>(state.range(0)));
    const auto block = codecs::lz4_compress(raw.data(), raw.size());
    for (auto _ : state) {
        std::vector<std::uint8_t> out(raw.size());
        LZ4_decompress_safe(reinterpret_cast<const char*>(block.data() + 4), reinterpret_cast<char*>(out.data()),
                            static_cast<int>(block.size() - 4), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void lz4_compress_engine(benchmark::State& state) {
    const auto& raw = lz4_input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto out = codecs::lz4_compress(raw.data(), raw.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void lz4_compress_library(benchmark::State& state) {
    const auto& raw = lz4_input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::uint8_t> out(LZ4_compressBound(static_cast<int>(raw.size())) + 4);
        const int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(out.data() + 4),
                                           static_cast<int>(raw.size()), static_cast<int>(out.size() - 4));
        out.resize(n + 4);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(jpeg_decode_library)->Name("jpeg_decode/baseline:libjpeg")->Arg(256)->Arg(1024);
BENCHMARK(jpeg_decode_engine)->Name("jpeg_decode/engine")->Arg(256)->Arg(1024);
BENCHMARK(jpeg_decode_column)->Name("jpeg_decode/engine_column")->Arg(256)->Arg(1024);
// 64 KiB stays in cache, 64 MiB lives in RAM.
BENCHMARK(lz4_decompress_library)->Name("lz4_decompress/baseline:liblz4")->Arg(1 << 16)->Arg(1 << 26);
BENCHMARK(lz4_decompress_engine)->Name("lz4_decompress/engine")->Arg(1 << 16)->Arg(1 << 26);
BENCHMARK(lz4_compress_library)->Name("lz4_compress/baseline:liblz4")->Arg(1 << 16)->Arg(1 << 26);
BENCHMARK(lz4_compress_engine)->Name("lz4_compress/engine")->Arg(1 << 16)->Arg(1 << 26);

BENCHMARK_MAIN();
