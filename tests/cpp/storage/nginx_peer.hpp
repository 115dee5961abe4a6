// A real nginx on loopback for the HTTP tests of the storage binary: plain HTTP on the peer's
// port and HTTPS (a self-signed certificate for 127.0.0.1, made at start) on a second port. It
// serves a temporary document folder, accepts PUT and DELETE under /dav/, and answers a few
// fixed locations used to probe the client. Runs as root without touching /etc or /var.
#pragma once

#include "support/loopback_peer.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <string>

namespace velari_test {

struct nginx_site {
    nginx_site() = default;
    nginx_site(const nginx_site&) = delete;
    nginx_site& operator=(const nginx_site&) = delete;
    ~nginx_site() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;  // holds www/ (the document root), the config and the certificate
    int tls_port = 0;

    std::filesystem::path www() const { return folder / "www"; }
    std::string ca_file() const { return (folder / "cert.pem").string(); }
    std::string tls_endpoint() const { return fmt::format("https://127.0.0.1:{}", tls_port); }
    void put_file(const std::string& key, const std::string& bytes) const {
        const auto path = www() / key;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

inline nginx_site& nginx_site_instance() {
    static const std::unique_ptr<nginx_site> site = [] {
        auto owned = std::make_unique<nginx_site>();
        nginx_site& made = *owned;
        char folder_template[] = "/tmp/velari-nginx-XXXXXX";
        made.folder = ::mkdtemp(folder_template);
        std::filesystem::create_directories(made.www() / "dav");
        made.tls_port = free_loopback_port();
        const std::string f = made.folder.string();
        std::ofstream(made.folder / "nginx.conf.in") << fmt::format(R"(
worker_processes 1;
master_process off;
daemon off;
pid {0}/nginx.pid;
error_log stderr info;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {0}/body;
  proxy_temp_path {0}/proxy;
  fastcgi_temp_path {0}/fastcgi;
  uwsgi_temp_path {0}/uwsgi;
  scgi_temp_path {0}/scgi;
  keepalive_requests 100000;
  client_max_body_size 64m;
  server {{
    listen 127.0.0.1:PLAIN_PORT;
    listen 127.0.0.1:{1} ssl;
    ssl_certificate {0}/cert.pem;
    ssl_certificate_key {0}/key.pem;
    root {0}/www;
    location /dav/ {{ dav_methods PUT DELETE; create_full_put_path on; }}
    location = /echo {{
      return 200 "method=$request_method type=[$content_type] length=[$content_length] probe=[$http_x_probe]";
    }}
    location = /connection {{ return 200 "$connection"; }}
    location = /teapot {{ return 418 "short and stout"; }}
    location = /moved {{ return 302 /hello.txt; }}
    location = /to-file {{ return 302 file:///etc/hostname; }}
  }}
}}
)",
                                                                       f, made.tls_port);
        return owned;
    }();
    return *site;
}

inline peer_environment* nginx_environment() {
    static peer_environment* const environment = [] {
        const nginx_site& site = nginx_site_instance();
        const std::string f = site.folder.string();
        const std::string script = fmt::format(
            "command -v /usr/sbin/nginx >/dev/null || exit 1; "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout {0}/key.pem -out {0}/cert.pem "
            "2>/dev/null && sed s/PLAIN_PORT/{{port}}/ {0}/nginx.conf.in > {0}/nginx.conf && "
            "exec /usr/sbin/nginx -p {0} -c {0}/nginx.conf -e stderr",
            f);
        return static_cast<peer_environment*>(::testing::AddGlobalTestEnvironment(
            new peer_environment({"nginx", {"/bin/sh", "-c", script}, std::chrono::seconds(30), {}})));
    }();
    return environment;
}

}  // namespace velari_test
