// Bulk copy between storages: every listed object is read whole from a reader and written under
// the same key through a writer, with a bounded number of objects in flight (ten per hardware
// thread). Nothing blocks a worker: each finished object starts the next one.
#pragma once

#include "runtime/async/promise.hpp"
#include "storage/provider.hpp"

#include <memory>
#include <vector>

namespace storage {

// Copy the objects of `entries` (only their paths are used). Completes when every object has been
// written (a write answering false still counts as done); fails with the first read or write
// error once the objects in flight have settled, leaving what was written in place. Cancelling
// the promise starts no further object.
async::promise<void> copy_resources(const std::vector<resource_meta>& entries, std::shared_ptr<reader> from,
                                    std::shared_ptr<writer> to);

// Copy what a listing of `from` delivers; a failed listing fails the copy and copies nothing.
async::promise<void> copy_listed(async::promise<std::vector<resource_meta>> listing, std::shared_ptr<reader> from,
                                 std::shared_ptr<writer> to);

}  // namespace storage
