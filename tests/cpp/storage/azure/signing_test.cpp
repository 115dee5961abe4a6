#include <gtest/gtest.h>

#include "storage/azure/batch.hpp"
#include "storage/azure/blob_xml.hpp"
#include "storage/azure/shared_key.hpp"
#include "storage/cloud/errors.hpp"

namespace {

using namespace storage::azure;

// The well-known key of the local storage emulator's development account.
const char* const dev_key = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

TEST(azure_shared_key, string_to_sign_layout) {
    const header_list headers = {{"X-MS-Version", "2021-12-02"},
                                 {"Range", "bytes=0-9"},
                                 {"x-ms-date", "Thu, 17 Dec 2026 19:36:13 GMT"},
                                 {"Content-Length", "0"}};
    const auto text = shared_key_string_to_sign("devstoreaccount1", "GET", "/devstoreaccount1/c1/a%20b",
                                                "restype=container&comp=list", headers);
    EXPECT_EQ(text,
              "GET\n\n\n\n\n\n\n\n\n\n\nbytes=0-9\n"
              "x-ms-date:Thu, 17 Dec 2026 19:36:13 GMT\nx-ms-version:2021-12-02\n"
              "/devstoreaccount1/devstoreaccount1/c1/a%20b\ncomp:list\nrestype:container");
    EXPECT_EQ(shared_key_authorization("devstoreaccount1", dev_key, text),
              "SharedKey devstoreaccount1:ROgyuz34/Z/QmZzdgAYYIn/6AKSMiFlnLU6iO9lKwy0=");
}

TEST(azure_shared_key, canonical_headers_and_query_values) {
    const header_list headers = {{"Content-Length", "11"},
                                 {"Content-Type", "application/octet-stream"},
                                 {"If-None-Match", "*"},
                                 {"x-ms-meta-b", "  two   words "},
                                 {"x-ms-blob-type", "BlockBlob"}};
    const auto text = shared_key_string_to_sign("acct", "PUT", "/c/k", "b=2&A=x%2Fy&b=1", headers);
    EXPECT_EQ(text,
              "PUT\n\n\n11\n\napplication/octet-stream\n\n\n\n*\n\n\n"
              "x-ms-blob-type:BlockBlob\nx-ms-meta-b:two words\n"
              "/acct/c/k\na:x/y\nb:1,2");
    EXPECT_THROW(shared_key_authorization("acct", "not base64!", text), storage::cloud::invalid_encoding);
}

TEST(azure_xml, listing_page) {
    const auto page = parse_list_page(R"(<?xml version="1.0" encoding="utf-8"?>
<EnumerationResults ServiceEndpoint="http://x/" ContainerName="c">
  <Prefix>r/</Prefix><MaxResults>2</MaxResults>
  <Blobs>
    <Blob><Name>r/a</Name><Properties><Last-Modified>Thu, 17 Dec 2026 19:36:13 GMT</Last-Modified>
      <Etag>0x8D1</Etag><Content-Length>40</Content-Length><BlobType>BlockBlob</BlobType></Properties>
      <Metadata><HDI_IsFolder>true</HDI_IsFolder></Metadata></Blob>
    <Blob><Name Encoded="true">r/%EF%BF%BFx</Name><Deleted>true</Deleted><Properties><Content-Length>0</Content-Length></Properties></Blob>
    <BlobPrefix><Name>r/d/</Name></BlobPrefix>
  </Blobs>
  <NextMarker>token-2</NextMarker>
</EnumerationResults>)");
    ASSERT_EQ(page.blobs.size(), 2u);
    EXPECT_EQ(page.blobs[0].name, "r/a");
    EXPECT_EQ(page.blobs[0].size, 40);
    EXPECT_EQ(page.blobs[0].etag, "0x8D1");
    EXPECT_EQ(page.blobs[0].last_modified, std::chrono::system_clock::from_time_t(1797536173));
    EXPECT_EQ(page.blobs[0].metadata.at("HDI_IsFolder"), "true");
    EXPECT_FALSE(page.blobs[0].deleted);
    EXPECT_EQ(page.blobs[1].name, "r/\xEF\xBF\xBFx");
    EXPECT_TRUE(page.blobs[1].deleted);
    EXPECT_EQ(page.next_marker, "token-2");
    EXPECT_TRUE(parse_list_page("<EnumerationResults><Blobs/><NextMarker/></EnumerationResults>").next_marker.empty());
}

TEST(azure_xml, malformed_replies_are_refused_clearly) {
    for (const char* body : {"", "<Error><Code>X</Code></Error>", "<EnumerationResults><Blobs>",
                             "<EnumerationResults><Blobs><Blob><Properties><Content-Length>ten</Content-Length>"
                             "</Properties></Blob></Blobs></EnumerationResults>"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(parse_list_page(body), malformed_reply);
    }
}

TEST(azure_xml, error_document) {
    const auto error = parse_error_body(
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>BlobNotFound</Code>"
        "<Message>The specified blob does not exist.\nRequestId:1</Message></Error>");
    EXPECT_EQ(error.code, "BlobNotFound");
    EXPECT_EQ(error.message, "The specified blob does not exist.\nRequestId:1");
    EXPECT_TRUE(parse_error_body("").code.empty());
    EXPECT_TRUE(parse_error_body("<html>busy</html>").code.empty());
}

TEST(azure_batch, request_body_and_reply) {
    const auto body = batch_request_body(
        "batch_1", {{"DELETE", "/c/a", {{"x-ms-date", "d"}, {"Content-Length", "0"}}}, {"DELETE", "/c/b%20c", {}}});
    EXPECT_EQ(body,
              "--batch_1\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\nContent-ID: 0\r\n\r\n"
              "DELETE /c/a HTTP/1.1\r\nx-ms-date: d\r\nContent-Length: 0\r\n\r\n"
              "--batch_1\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\nContent-ID: 1\r\n\r\n"
              "DELETE /c/b%20c HTTP/1.1\r\n\r\n"
              "--batch_1--\r\n");

    // Sub-replies may come in any order; they are matched by Content-ID.
    const std::string reply =
        "--batchresponse_9\r\nContent-Type: application/http\r\nContent-ID: 1\r\n\r\n"
        "HTTP/1.1 404 The specified blob does not exist.\r\nx-ms-error-code: BlobNotFound\r\n"
        "Content-Type: application/xml\r\n\r\n"
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>BlobNotFound</Code><Message>gone</Message></Error>\r\n"
        "--batchresponse_9\r\nContent-Type: application/http\r\nContent-ID: 0\r\n\r\n"
        "HTTP/1.1 202 Accepted\r\nx-ms-delete-type-permanent: true\r\n\r\n"
        "--batchresponse_9--\r\n";
    const auto parts = parse_batch_reply("multipart/mixed; boundary=batchresponse_9", reply, 2);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].status, 202);
    EXPECT_EQ(parts[1].status, 404);
    EXPECT_EQ(parts[1].error_code, "BlobNotFound");
    EXPECT_EQ(parts[1].message, "gone");

    EXPECT_THROW(parse_batch_reply("multipart/mixed; boundary=batchresponse_9", reply, 3), malformed_reply);
    EXPECT_THROW(parse_batch_reply("application/xml", reply, 2), malformed_reply);
}

}  // namespace
