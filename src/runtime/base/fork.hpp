// The fork-safety registry: objects that own threads, clients or locks register here and are
// torn down before the process forks and rebuilt afterwards, in the parent and in the child.
#pragma once

#include <any>
#include <memory>

namespace base {

// The fork hooks of a registered object, always owned by a shared pointer. The hooks run on the
// forking thread inside the process's fork callbacks and must not throw.
class atfork_handler : public std::enable_shared_from_this<atfork_handler> {
public:
    virtual ~atfork_handler();
    // Before the fork; the returned state is handed to parent() or child().
    virtual std::any prepare() = 0;
    virtual void parent(std::any state) = 0;
    virtual void child(std::any state) = 0;
};

// Register `handler` for the rest of its life (the registry holds it weakly; an expired entry is
// dropped at the next registration). Before a fork, prepare hooks run from the last registered
// to the first; after it, parent or child hooks run from the first to the last. In the child the
// calling thread's random engine is reseeded before any child hook. Thread-safe.
void register_atfork_handler(std::weak_ptr<atfork_handler> handler);

// The number of entries the registry holds, expired ones included.
std::size_t atfork_handler_count();

}  // namespace base
