#include "storage/http/transfer.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

namespace http {

namespace {

char lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view left, std::string_view right) noexcept {
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

std::string_view trim(std::string_view text) noexcept {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// DNS results and TLS sessions shared by every handle of this process. A forked child makes
// its own: the parent's locks may be held by threads the child does not have.
class shared_caches {
public:
    static CURLSH* current() {
        static std::atomic<shared_caches*> slot{nullptr};
        const pid_t pid = ::getpid();
        shared_caches* caches = slot.load(std::memory_order_acquire);
        if (caches != nullptr && caches->pid_ == pid) {
            return caches->share_;
        }
        // Kept for the life of the process: handles of threads still running may use it.
        auto fresh = std::make_unique<shared_caches>(pid);
        while (!slot.compare_exchange_weak(caches, fresh.get(), std::memory_order_acq_rel)) {
            if (caches != nullptr && caches->pid_ == pid) {
                return caches->share_;  // another thread won; ours is freed
            }
        }
        return fresh.release()->share_;
    }

    explicit shared_caches(pid_t pid) : pid_(pid), share_(curl_share_init()) {
        if (share_ == nullptr) {
            return;
        }
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &shared_caches::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &shared_caches::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~shared_caches() { curl_share_cleanup(share_); }
    shared_caches(const shared_caches&) = delete;
    shared_caches& operator=(const shared_caches&) = delete;

private:

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<shared_caches*>(self)->mutex_for(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<shared_caches*>(self)->mutex_for(data).unlock();
    }
    std::mutex& mutex_for(curl_lock_data data) {
        return mutexes_[static_cast<std::size_t>(data) % mutexes_.size()];
    }

    pid_t pid_;
    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// One easy handle per thread keeps its connections open between transfers.
class thread_session {
public:
    ~thread_session() {
        // A handle inherited through fork belongs to the parent's connections: leave it alone.
        if (easy_ != nullptr && pid_ == ::getpid()) {
            curl_easy_cleanup(easy_);
        }
    }

    // Return this thread's handle, or null when it is in use by an outer transfer.
    CURL* acquire() {
        if (busy_) {
            return nullptr;
        }
        if (easy_ == nullptr || pid_ != ::getpid()) {
            easy_ = curl_easy_init();
            pid_ = ::getpid();
        }
        if (easy_ != nullptr) {
            busy_ = true;
        }
        return easy_;
    }
    void release() noexcept { busy_ = false; }

private:
    CURL* easy_ = nullptr;
    pid_t pid_ = 0;
    bool busy_ = false;
};

thread_local thread_session session;

// The handle of one transfer: this thread's reusable one, or a private one while it is busy.
class handle_lease {
public:
    handle_lease() : easy_(session.acquire()), owned_(false) {
        if (easy_ == nullptr) {
            easy_ = curl_easy_init();
            owned_ = true;
        }
        if (easy_ == nullptr) {
            throw exception("Cannot create a libcurl handle.");
        }
        curl_easy_reset(easy_);
    }
    ~handle_lease() {
        if (owned_) {
            curl_easy_cleanup(easy_);
        } else {
            session.release();
        }
    }
    handle_lease(const handle_lease&) = delete;
    handle_lease& operator=(const handle_lease&) = delete;
    CURL* get() const noexcept { return easy_; }

private:
    CURL* easy_;
    bool owned_;
};

class header_list {
public:
    ~header_list() { curl_slist_free_all(list_); }
    void add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list_, line.c_str());
        if (grown == nullptr) {
            throw exception("Cannot build the header list of a request.");
        }
        list_ = grown;
    }
    curl_slist* get() const noexcept { return list_; }

private:
    curl_slist* list_ = nullptr;
};

struct transfer_state {
    const transfer* request;
    reply* answer;
    std::exception_ptr sink_error;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<transfer_state*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx): forget earlier fields.
        state->answer->headers.clear();
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return line.size();
    }
    const auto name = trim(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    state->answer->headers.emplace(std::string(name), std::string(value));
    if (!state->request->on_body && state->request->verb != method::head && iequals(name, "content-length")) {
        // Size the body once; a bogus huge length is capped, the string still grows as needed.
        std::size_t length = 0;
        for (char c : value) {
            if (c < '0' || c > '9' || length > (std::size_t{1} << 40)) {
                return line.size();
            }
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        state->answer->body.reserve(std::min<std::size_t>(length, std::size_t{1} << 28));
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<transfer_state*>(user);
    const std::size_t length = size * count;
    if (!state->request->on_body) {
        state->answer->body.append(data, length);
        return length;
    }
    try {
        if (state->request->on_body(std::span(reinterpret_cast<const std::byte*>(data), length))) {
            return length;
        }
    } catch (...) {
        state->sink_error = std::current_exception();
    }
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
}

template <class T>
void set(CURL* easy, CURLoption option, T value) {
    if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK) {
        throw exception("Cannot set libcurl option {}: {}", static_cast<int>(option), curl_easy_strerror(code));
    }
}

long milliseconds(std::chrono::milliseconds duration) {
    return static_cast<long>(std::max<std::chrono::milliseconds::rep>(duration.count(), 0));
}

}  // namespace

bool case_insensitive_less::operator()(std::string_view left, std::string_view right) const noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char a = lower(left[i]);
        const char b = lower(right[i]);
        if (a != b) {
            return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
        }
    }
    return left.size() < right.size();
}

std::string_view method_name(method m) noexcept {
    switch (m) {
    case method::get:
        return "GET";
    case method::head:
        return "HEAD";
    case method::post:
        return "POST";
    case method::put:
        return "PUT";
    case method::del:
        return "DELETE";
    }
    return "GET";
}

std::optional<std::string_view> reply::header(std::string_view name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) {
        return std::nullopt;
    }
    return std::string_view(found->second);
}

int global_init() noexcept {
    static std::mutex mutex;
    static bool done = false;
    const std::lock_guard lock(mutex);
    if (!done) {
        const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
        if (code != CURLE_OK) {
            return static_cast<int>(code);
        }
        done = true;
    }
    return 0;
}

reply perform(const transfer& request) {
    if (const int code = global_init(); code != 0) {
        throw exception("Cannot initialize libcurl global state: got non-zero return code {}", code);
    }
    reply answer;
    transfer_state state{&request, &answer, nullptr};
    handle_lease lease;
    CURL* easy = lease.get();

    std::array<char, CURL_ERROR_SIZE> error_text{};
    set(easy, CURLOPT_ERRORBUFFER, error_text.data());
    set(easy, CURLOPT_URL, request.url.c_str());
    // The path goes out exactly as built: folding "/../" here would send a request for another
    // object than the one the key rule checked (and the one a signature covers).
    set(easy, CURLOPT_PATH_AS_IS, 1L);
    // Only web locations: a redirect must never reach file:// or another protocol.
    set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    set(easy, CURLOPT_MAXREDIRS, 10L);
    set(easy, CURLOPT_NOSIGNAL, 1L);
    set(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    if (CURLSH* share = shared_caches::current(); share != nullptr) {
        set(easy, CURLOPT_SHARE, share);
    }
    set(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.connect_timeout));
    set(easy, CURLOPT_TIMEOUT_MS, milliseconds(request.timeout));
    if (request.stall_timeout.count() > 0) {
        set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, (milliseconds(request.stall_timeout) + 999) / 1000));
    }

    const tls_options& tls = request.tls;
    if (!tls.ca_file.empty()) {
        set(easy, CURLOPT_CAINFO, tls.ca_file.c_str());
    }
    if (!tls.cert_file.empty()) {
        set(easy, CURLOPT_SSLCERT, tls.cert_file.c_str());
        set(easy, CURLOPT_SSLCERTTYPE, "PEM");
    }
    if (!tls.key_file.empty()) {
        set(easy, CURLOPT_SSLKEY, tls.key_file.c_str());
        set(easy, CURLOPT_SSLKEYTYPE, "PEM");
    }
    set(easy, CURLOPT_SSL_VERIFYPEER, tls.verify_peer ? 1L : 0L);
    set(easy, CURLOPT_SSL_VERIFYHOST, tls.verify_host ? 2L : 0L);
    set(easy, CURLOPT_SSL_VERIFYSTATUS, tls.verify_status ? 1L : 0L);

    const bool sends_body = request.verb == method::post || request.verb == method::put ||
                            (request.verb == method::del && !request.body.empty());
    switch (request.verb) {
    case method::get:
        set(easy, CURLOPT_HTTPGET, 1L);
        break;
    case method::head:
        set(easy, CURLOPT_NOBODY, 1L);
        break;
    case method::post:
        set(easy, CURLOPT_POST, 1L);
        break;
    case method::put:
        set(easy, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    case method::del:
        set(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
    if (sends_body) {
        // libcurl sends the caller's bytes in place; "" keeps the pointer valid for an empty body.
        set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(easy, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    }

    header_list headers;
    for (const auto& [name, value] : request.headers) {
        headers.add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (sends_body) {
        // No guessed form type and no 100-continue round trip unless the caller asks for them.
        if (!request.headers.contains("Content-Type")) {
            headers.add("Content-Type:");
        }
        if (!request.headers.contains("Expect")) {
            headers.add("Expect:");
        }
    }
    set(easy, CURLOPT_HTTPHEADER, headers.get());

    set(easy, CURLOPT_HEADERFUNCTION, &on_header);
    set(easy, CURLOPT_HEADERDATA, &state);
    set(easy, CURLOPT_WRITEFUNCTION, &on_body);
    set(easy, CURLOPT_WRITEDATA, &state);

    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Leave no pointer into this frame behind in the reusable handle.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    if (state.sink_error) {
        std::rethrow_exception(state.sink_error);
    }
    answer.status = status;
    answer.error_code = static_cast<int>(code);
    if (code != CURLE_OK) {
        answer.error = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(code);
    }
    return answer;
}

}  // namespace http
