// Writes the seed corpora of the older-format fuzz targets from the fixture writer:
// legacy_fuzz_seeds <tests/fuzz folder>. Each seed is the selector byte followed by a file.
#include "support/legacy_fixture.hpp"

#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fixture = velari_test::legacy;

void write_seeds(const std::string& folder, const std::vector<std::pair<char, std::string>>& seeds) {
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(folder + "/seed" + std::to_string(i), std::ios::binary);
        out << seeds[i].first << seeds[i].second;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: legacy_fuzz_seeds <tests/fuzz folder>\n";
        return 2;
    }
    const std::string root = argv[1];
    fixture::tensor_meta_fields image;
    image.htype = "image";
    image.dtype = "uint8";
    image.length = 10;
    image.min_shape = {4, 4, 3};
    image.max_shape = {8, 8, 3};
    image.sample_compression = "jpeg";
    image.links = {"_images_downsampled_2"};
    image.extra = R"("vdb_indexes": [{"id": "h", "type": "hnsw", "distance": "cosine_similarity",
        "additional_params": {"M": 32}}, {"id": "t", "type": "inverted_index", "additional_params": {"segment_size": 4}}])";
    write_seeds(root + "/legacy_metadata/corpus",
                {{0, fixture::linear_history(3)},
                 {0, fixture::version_control_info({{"main", "c2"}, {"loop", "l1"}},
                                                   {{"c1", std::string(fixture::root_commit)}, {"c2", "c1"},
                                                    {"l1", "l2"}, {"l2", "l1"}})},
                 {1, fixture::linked_creds({"a", "b"})},
                 {2, fixture::dataset_meta({"a", "b", "c"}, {"b"}, {{"Alpha", "a"}})},
                 {3, fixture::tensor_meta(image)}});
    write_seeds(root + "/legacy_index_files/corpus",
                {{0, fixture::chunks_index("2.7.5", {}, {{10, 99}, {11, 199}})},
                 {0, fixture::chunks_index("2.7.6", 8, {{1, 4}, {0xa1f3, 5}, {0xa1f4, 5}, {2, 9}})},
                 {0, fixture::chunks_index("3.1.0", 4, {{10, 99}})},
                 {1, fixture::tiles_index("3.1.0", {{7, {1000, 1000}, {256, 256}}, {9, {300, 20}, {100, 20}}})},
                 {2, fixture::sequence_index("3.1.0", {{3, 0, 4}, {1, 0, 9}})},
                 {3, fixture::creds_index("3.1.0", {{0, 9}, {2, 19}})},
                 {4, fixture::chunk_set({"a1", "b2:c3", "d4:e5:f6"})}});
    return 0;
}
