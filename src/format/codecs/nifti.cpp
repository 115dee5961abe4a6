#include "format/codecs/nifti.hpp"

#include <nifti2_io.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "format/codecs/exception.hpp"
#include "format/codecs/log.hpp"

namespace codecs {
namespace {

// gzip can't inflate more than about 1032 times.
constexpr std::uint64_t max_inflation = 1032;

std::optional<std::vector<std::uint8_t>> inflate_all(const std::uint8_t* data, std::size_t size,
                                                     std::uint64_t first_size) {
    const std::uint64_t limit = (static_cast<std::uint64_t>(size) + 1024) * max_inflation;
    std::vector<std::uint8_t> out(std::max<std::uint64_t>(1, std::min(first_size, limit)));
    z_stream z{};
    if (inflateInit2(&z, 47) != Z_OK) {
        impl::log(impl::log_level::warning, fmt::format("Failed to initialize zlib: {}", z.msg ? z.msg : ""));
        return std::nullopt;
    }
    z.next_in = const_cast<Bytef*>(data);
    std::size_t produced = 0;
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (produced == out.size()) {
            if (out.size() >= limit) {
                status = Z_MEM_ERROR;
                break;
            }
            out.resize(std::min<std::uint64_t>(limit, out.size() * 2));
        }
        const std::size_t in_chunk = std::min<std::size_t>(size - consumed, 1u << 30);
        const std::size_t out_chunk = std::min<std::size_t>(out.size() - produced, 1u << 30);
        z.next_in = const_cast<Bytef*>(data + consumed);
        z.avail_in = static_cast<uInt>(in_chunk);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out_chunk);
        status = inflate(&z, Z_NO_FLUSH);
        consumed += in_chunk - z.avail_in;
        produced += out_chunk - z.avail_out;
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR) {
            break;
        }
        // No progress with input used up: the stream is cut off.
        if (status == Z_BUF_ERROR && consumed == size && produced < out.size()) {
            break;
        }
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) {
        impl::log(impl::log_level::warning, "NIfTI gzip stream can't be inflated");
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

struct image_deleter {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};
using image_ptr = std::unique_ptr<nifti_image, image_deleter>;

std::uint32_t read32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// True when the stored number of dimensions (dim[0], byte-swapped for headers of the other
// byte order) lies in 1..7. nifticlib indexes its eight-entry dim array by it without a check.
template <class T>
bool rank_is_valid(T stored, bool swapped) {
    if (swapped) {
        T value{};
        auto* in = reinterpret_cast<const std::uint8_t*>(&stored);
        auto* out = reinterpret_cast<std::uint8_t*>(&value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out[i] = in[sizeof(T) - 1 - i];
        }
        stored = value;
    }
    return stored >= 1 && stored <= 7;
}

// Read the header into a nifticlib image; null for anything that isn't a NIfTI-1/ANALYZE or
// NIfTI-2 header.
image_ptr read_header(const std::uint8_t* b, std::size_t n, const char* name) {
    static const bool quiet = [] {
        nifti_set_debug_level(0);
        return true;
    }();
    (void)quiet;
    if (n < 348) {
        return nullptr;
    }
    const std::uint32_t first = read32(b);
    if (first == 348 || first == 0x5C010000) {
        const bool bad_version = (std::memcmp(b + 344, "n+", 2) == 0 || std::memcmp(b + 344, "ni", 2) == 0) &&
                                 b[346] >= '2' && b[346] <= '9';
        if (bad_version) {
            return nullptr;
        }
        nifti_1_header header;
        std::memcpy(&header, b, sizeof header);
        if (!rank_is_valid(header.dim[0], first != 348)) {
            return nullptr;
        }
        return image_ptr(nifti_convert_n1hdr2nim(header, name));
    }
    if (first == 540 || first == 0x1C020000) {
        if (n < 540 || !((std::memcmp(b + 4, "n+2", 3) == 0 || std::memcmp(b + 4, "ni2", 3) == 0) && b[7] == 0)) {
            return nullptr;
        }
        nifti_2_header header;
        std::memcpy(&header, b, sizeof header);
        if (!rank_is_valid(header.dim[0], first != 540)) {
            return nullptr;
        }
        return image_ptr(nifti_convert_n2hdr2nim(header, name));
    }
    impl::log(impl::log_level::debug, fmt::format("NIfTI: bad sizeof_hdr = {}", static_cast<std::int32_t>(first)));
    return nullptr;
}

struct datatype_info {
    std::uint8_t dtype;
    std::int32_t channels;
    std::int32_t element_size;
};

std::optional<datatype_info> datatype_of(int datatype) {
    switch (datatype) {
        case DT_UINT8: return datatype_info{1, 1, 1};
        case DT_INT16: return datatype_info{6, 1, 2};
        case DT_INT32: return datatype_info{7, 1, 4};
        case DT_FLOAT32: return datatype_info{9, 1, 4};
        case DT_FLOAT64: return datatype_info{10, 1, 8};
        case DT_RGB24: return datatype_info{1, 3, 3};
        case DT_INT8: return datatype_info{5, 1, 1};
        case DT_UINT16: return datatype_info{2, 1, 2};
        case DT_UINT32: return datatype_info{3, 1, 4};
        case DT_INT64: return datatype_info{8, 1, 8};
        case DT_UINT64: return datatype_info{4, 1, 8};
        case DT_RGBA32: return datatype_info{1, 4, 4};
        default: return std::nullopt;
    }
}

}  // namespace

nifti_volume nifti_decode(const std::uint8_t* data, std::size_t size, std::uint64_t expected_bytes) {
    const bool gzip = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
    std::optional<std::vector<std::uint8_t>> inflated;
    const std::uint8_t* bytes = data;
    std::size_t count = size;
    if (gzip) {
        inflated = inflate_all(data, size, expected_bytes + 668);
        if (inflated) {
            bytes = inflated->data();
            count = inflated->size();
        } else {
            count = 0;
        }
    }
    image_ptr image = count >= 12 ? read_header(bytes, count, gzip ? "_.gz" : "_.nii") : nullptr;
    const int datatype = image ? image->datatype : 0;
    if (datatype == DT_COMPLEX64 || datatype == DT_COMPLEX128) {
        throw exception("Complex nifti is not supported.");
    }
    const auto info = datatype_of(datatype);
    if (!info && datatype != 0) {
        std::string_view name = nifti_datatype_to_string(datatype);
        if (name.substr(0, 11) == "NIFTI_TYPE_") {
            name.remove_prefix(11);
        }
        throw std::runtime_error(fmt::format("Unsupported data type ({})", name));
    }
    if (!info) {
        throw exception("Unknown nifti data type.");
    }
    // Voxel bytes: nbyper × nvox from the voxel offset (a negative offset puts them at the end).
    const std::int64_t nvox = image->nvox;
    const std::int64_t nbyper = image->nbyper;
    if (nvox < 0 || nbyper <= 0 || nvox > static_cast<std::int64_t>(count)) {
        throw exception("Unknown nifti data type.");
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(nvox) * static_cast<std::uint64_t>(nbyper);
    std::int64_t offset = image->iname_offset;
    if (offset < 0) {
        offset = !gzip && count > 0 ? std::max<std::int64_t>(0, static_cast<std::int64_t>(count - needed)) : 0;
    }
    if (static_cast<std::uint64_t>(offset) > count || count - static_cast<std::uint64_t>(offset) < needed) {
        impl::log(impl::log_level::warning,
                  fmt::format("NIfTI data bytes needed = {}, data bytes input = {}", needed,
                              static_cast<std::uint64_t>(offset) > count ? 0 : count - offset));
        throw exception("Unknown nifti data type.");
    }

    nifti_volume volume;
    volume.dtype = info->dtype;
    const std::int64_t ndim = std::clamp<std::int64_t>(image->ndim, 0, 7);
    for (std::int64_t i = ndim; i >= 1; --i) {
        volume.shape.push_back(static_cast<std::int32_t>(image->dim[i]));
    }
    volume.shape.push_back(info->channels);

    double matrix[3][3] = {};
    if (image->qform_code >= 1 || image->sform_code >= 1) {
        const nifti_dmat44& m = image->qform_code >= 1 ? image->qto_xyz : image->sto_xyz;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                matrix[r][c] = m.m[r][c];
            }
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            matrix[i][i] = image->pixdim[i + 1] == 0 ? 1 : image->pixdim[i + 1];
        }
    }
    volume.transform.assign(10, 0);
    for (int i = 0; i < 3; ++i) {
        const double norm = std::sqrt(matrix[0][i] * matrix[0][i] + matrix[1][i] * matrix[1][i] +
                                      matrix[2][i] * matrix[2][i]);
        const double extent = static_cast<double>(static_cast<std::uint64_t>(image->dim[i + 1])) * norm;
        volume.transform[i] = std::isfinite(extent) && std::fabs(extent) < 2147483647.0
                                  ? static_cast<std::int32_t>(extent)
                                  : 0;
    }
    volume.transform[3] = info->channels;

    volume.data.assign(bytes + offset, bytes + offset + needed);
    if (image->swapsize > 1 && image->byteorder != nifti_short_order()) {
        nifti_swap_Nbytes(static_cast<std::int64_t>(needed / image->swapsize), image->swapsize, volume.data.data());
    }
    return volume;
}

}  // namespace codecs
