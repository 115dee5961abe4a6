// The request signer against values computed independently (signer_expected.py, Python's hmac
// and hashlib). The same signer is checked for real against moto in the provider tests, where
// a wrong signature is refused.
#include <gtest/gtest.h>

#include <ctime>

#include "storage/cloud/crypto.hpp"
#include "storage/cloud/text.hpp"
#include "storage/s3/signer.hpp"

namespace {

using storage::s3::request_to_sign;

std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&t));
}

std::string header(const storage::s3::header_list& headers, const std::string& name) {
    for (const auto& [n, v] : headers) {
        if (n == name) return v;
    }
    return "<absent>";
}

TEST(signer, path_and_query_encoding_keep_only_unreserved_bytes) {
    EXPECT_EQ(storage::cloud::percent_encode("a b+c/d~e_f.g-h", false), "a%20b%2Bc%2Fd~e_f.g-h");
    EXPECT_EQ(storage::cloud::percent_encode("a b+c/d", true), "a%20b%2Bc/d");
    EXPECT_EQ(storage::cloud::percent_encode("\xc3\xa9=", false), "%C3%A9%3D");
    EXPECT_EQ(storage::cloud::hex_encode(storage::cloud::sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(signer, get_with_range_matches_independent_computation) {
    request_to_sign request{"GET", "127.0.0.1:9000", "/bkt/" + storage::cloud::percent_encode("data/a b+c.bin", true),
                            {{"x-id", "GetObject"}}, {{"Range", "bytes=0-9"}},
                            std::string(storage::s3::unsigned_payload)};
    const auto now = utc(2024, 5, 1, 12, 34, 56);
    EXPECT_EQ(storage::s3::amz_date(now), "20240501T123456Z");

    auto with_dated = request;
    with_dated.headers.emplace_back("x-amz-date", "20240501T123456Z");
    with_dated.headers.emplace_back("x-amz-content-sha256", "UNSIGNED-PAYLOAD");
    const std::string canonical = storage::s3::canonical_request(with_dated);
    EXPECT_EQ(canonical,
              "GET\n/bkt/data/a%20b%2Bc.bin\nx-id=GetObject\nhost:127.0.0.1:9000\nrange:bytes=0-9\n"
              "x-amz-content-sha256:UNSIGNED-PAYLOAD\nx-amz-date:20240501T123456Z\n\n"
              "host;range;x-amz-content-sha256;x-amz-date\nUNSIGNED-PAYLOAD");
    EXPECT_EQ(storage::s3::string_to_sign("20240501T123456Z", "20240501/us-east-1/s3/aws4_request", canonical),
              "AWS4-HMAC-SHA256\n20240501T123456Z\n20240501/us-east-1/s3/aws4_request\n"
              "49f258f8b986580ef0fccfec9b96cc4217fd03f62ccedec9ee4158ea1c5ba322");
    const auto key = storage::s3::signing_key("secret/key+1", "20240501", "us-east-1", "s3");
    EXPECT_EQ(storage::cloud::hex_encode(key),
              "14c490f2401609e576417aee1a771af4d983c2f55f033ce500a7c185608f155f");

    const auto headers = storage::s3::sign(request, {"AKIDTEST", "secret/key+1", ""}, "us-east-1", "s3", now);
    EXPECT_EQ(header(headers, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIDTEST/20240501/us-east-1/s3/aws4_request, "
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
              "Signature=aebb9f40410743c01cea6442012fc6968947e22faf3879449ab36c316f0a2c6c");
    EXPECT_EQ(header(headers, "Host"), "127.0.0.1:9000");
    EXPECT_EQ(header(headers, "x-amz-security-token"), "<absent>");
}

TEST(signer, session_token_query_encoding_and_blank_folding_are_signed) {
    request_to_sign request{"GET", "s3.eu-west-1.example", "/bkt",
                            {{"list-type", "2"}, {"prefix", "x y/\xc3\xa9"}, {"continuation-token", "a+b=/c"}},
                            {{"X-Custom", "  two   blanks  "}},
                            std::string(storage::s3::unsigned_payload)};
    const auto headers = storage::s3::sign(request, {"ASIATEST", "s3cr3t", "session/token=="}, "eu-west-1",
                                           "s3", utc(2023, 12, 31, 23, 59, 59));
    EXPECT_EQ(header(headers, "x-amz-security-token"), "session/token==");
    EXPECT_EQ(header(headers, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=ASIATEST/20231231/eu-west-1/s3/aws4_request, "
              "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token;x-custom, "
              "Signature=c333281ab0d56667e33ec77753e1ee7ed23cc8d70dac0ce037fd87a81ca9997c");
}

TEST(signer, sts_form_post_signs_the_body_hash_without_content_header) {
    const std::string body = "Action=AssumeRole&Version=2011-06-15";
    request_to_sign request{"POST", "127.0.0.1:5000", "/", {},
                            {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
                            storage::cloud::hex_encode(storage::cloud::sha256(body))};
    const auto headers = storage::s3::sign(request, {"AKIDTEST", "secret", ""}, "us-east-1", "sts",
                                           utc(2024, 2, 29, 0, 0, 0));
    EXPECT_EQ(header(headers, "x-amz-content-sha256"), "<absent>");
    EXPECT_EQ(header(headers, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIDTEST/20240229/us-east-1/sts/aws4_request, "
              "SignedHeaders=content-type;host;x-amz-date, "
              "Signature=8c9d5d91e49d2e468661d954a86d52ce3c27c208c3f10901b5881881208f281f");
}

}  // namespace
