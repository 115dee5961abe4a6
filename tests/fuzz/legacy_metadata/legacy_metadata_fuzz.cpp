#include <cstddef>
#include <cstdint>
#include <exception>

#include "legacy/format/dataset.hpp"
#include "legacy/format/errors.hpp"
#include "legacy/format/tensor_meta.hpp"
#include "nd/exception.hpp"
#include "runtime/qen/exception.hpp"

namespace {

template <class T>
async::outcome<T> outcome_of(T value) {
    async::impl::result_slot<T> slot;
    slot.outcome.template emplace<2>(std::move(value));
    return async::outcome<T>(std::move(slot));
}

}  // namespace

// The first byte picks the file: version control info (with the commit tree built from it),
// linked credentials, a commit's dataset meta or a tensor meta; the rest is the file's text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const int file = data[0] % 4;
    qen::const_json document;
    try {
        document = qen::const_json::parse(reinterpret_cast<const char*>(data + 1), size - 1);
    } catch (const qen::exception&) {
        return 0;
    }
    const auto ds = mirel::dataset::create(nullptr);
    try {
        switch (file) {
        case 0:
            (void)ds->set_version_control_info(outcome_of(document));
            for (const auto& [name, branch] : ds->version_control.branches) {
                (void)branch;
                (void)ds->commit_tree.contains(name);
            }
            break;
        case 1: (void)ds->set_linked_creds(outcome_of(document)); break;
        case 2: {
            mirel::impl::commit_entry entry(ds.get(), "c1");
            mirel::impl::tensor_list pool;
            pool.push_back(std::make_shared<mirel::impl::checkpoint_tensor>(&entry, "a", "a"));
            pool.push_back(std::make_shared<mirel::impl::checkpoint_tensor>(&entry, "b", "b"));
            entry.apply_dataset_meta(document, pool);
            break;
        }
        default: {
            mirel::impl::tensor_meta meta;
            mirel::impl::read_tensor_meta(document, "my_embedding", meta);
            break;
        }
        }
    } catch (const mirel::exception&) {
    }
    return 0;
}
