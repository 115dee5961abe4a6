// Reads from a local nginx through the HTTP reader against curl's own command line, on the same
// file: whole 256 MiB transfers and 1 MiB ranges. bench/ratios.py prints the reader's time
// relative to curl.
#include "bench_runtime.hpp"
#include "storage/http/http_reader.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::int64_t file_size = std::int64_t{256} << 20;

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// nginx serving one file from a temporary folder for the life of the process.
struct nginx_server {
    nginx_server() {
        folder = fs::temp_directory_path() / ("velari-http-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder / "www");
        std::vector<char> block(1 << 20);
        std::mt19937 random(3);
        for (auto& b : block) {
            b = static_cast<char>(random());
        }
        std::ofstream out(folder / "www" / "data.bin", std::ios::binary);
        for (std::int64_t written = 0; written < file_size; written += static_cast<std::int64_t>(block.size())) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        port = velari_bench::free_loopback_port();
        const std::string f = folder.string();
        std::ofstream(folder / "nginx.conf")
            << "worker_processes 1; master_process off; daemon off; pid " << f << "/nginx.pid;\n"
            << "error_log stderr error; events { worker_connections 64; }\n"
            << "http { access_log off; sendfile on; keepalive_requests 1000000;\n"
            << "client_body_temp_path " << f << "/b; proxy_temp_path " << f << "/p; fastcgi_temp_path " << f
            << "/f; uwsgi_temp_path " << f << "/u; scgi_temp_path " << f << "/s;\n"
            << "server { listen 127.0.0.1:" << port << "; root " << f << "/www; } }\n";
        std::string conf = (folder / "nginx.conf").string();
        std::vector<std::string> arguments{"/usr/sbin/nginx", "-p", f, "-c", conf, "-e", "stderr"};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!accepts(port) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~nginx_server() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        fs::remove_all(folder);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }

    fs::path folder;
    int port = 0;
    pid_t pid = -1;
};

nginx_server& server() {
    static nginx_server instance;
    return instance;
}

void curl_cli(benchmark::State& state) {
    const std::int64_t chunk = state.range(0);
    const std::string range = chunk == 0 ? std::string() : " -r 0-" + std::to_string(chunk - 1);
    const std::string command = "curl -s -o /dev/null" + range + " " + server().url() + "/data.bin";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * (chunk == 0 ? file_size : chunk));
}

void http_reader(benchmark::State& state) {
    velari_bench::start_storage_runtime();
    const std::int64_t chunk = state.range(0);
    auto reader = std::make_shared<storage::http_reader>(server().url() + "/", storage::options_map{});
    for (auto _ : state) {
        auto bytes = velari_bench::wait(reader->read("data.bin", {0, chunk}, {}));
        benchmark::DoNotOptimize(bytes.data());
        if (static_cast<std::int64_t>(bytes.size()) != (chunk == 0 ? file_size : chunk)) {
            state.SkipWithError("wrong size");
        }
    }
    state.SetBytesProcessed(state.iterations() * (chunk == 0 ? file_size : chunk));
}

BENCHMARK(curl_cli)->Name("http/baseline:curl_cli")->Arg(0)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(http_reader)->Name("http/http_reader")->Arg(0)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
