// The storage platform: the process-wide storage queue on which storage requests run (three
// workers per hardware thread), libcurl's global state, and the console prompt through which a
// user accepts a dataset owner's terms. The module starts it at import; its fork preparation tears
// it down and its after-fork hooks start it again.
#pragma once

#include "runtime/async/queue.hpp"

#include <atomic>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace storage::platform {

// Asks the user to accept a dataset owner's terms: (owner, dataset name, terms) → accepted.
using agreement_prompt_type =
    std::function<bool(const std::string& owner, const std::string& name, const std::vector<std::string>& terms)>;

struct state_record {
    std::atomic<async::queue*> queue{nullptr};  // the storage queue; null before start-up and after teardown
    agreement_prompt_type agreement_prompt;     // the console prompt once started
};

// The process-wide platform record.
state_record& state();

// Start the platform: the storage queue, libcurl (once per process) and the prompt. Does nothing
// while started. Throws storage::curl_initialization_failed when libcurl cannot be initialised.
// Not thread-safe: the module calls it from one thread (import, after-fork hooks).
void initialize();

// Stop the platform before a fork: the storage queue's workers finish their running task and are
// joined; every waiting request fails with async::task_dropped_error. Does nothing while stopped.
void teardown();

// The storage queue; throws storage::storage_other_error while the platform is stopped.
async::queue& storage_queue();

// Change the storage queue's worker count; does nothing while stopped.
void set_concurrency(int threads);
// The storage queue's worker count, or 0 while stopped.
int concurrency();

// The console dialogue of the agreement prompt, over the given streams.
bool console_agreement_prompt(std::istream& in, std::ostream& out, const std::string& owner, const std::string& name,
                              const std::vector<std::string>& terms);

// The S3 client's log level named by SARVIK_AWS_S3_LOG_LEVEL (any case): 0 off (unset or unknown),
// 1 fatal, 2 error, 3 warn, 4 info, 5 debug, 6 trace.
int s3_log_level();

}  // namespace storage::platform
