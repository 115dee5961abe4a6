#include "storage/azure/blob_xml.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

#include "storage/cloud/text.hpp"

namespace storage::azure {

namespace {

using document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

document parse_document(std::string_view xml) {
    // No network access, no entity expansion: the body comes from outside.
    return document(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "reply.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                    &xmlFreeDoc);
}

bool named(const xmlNode* node, std::string_view name) {
    return node->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

const xmlNode* child(const xmlNode* parent, std::string_view name) {
    for (const xmlNode* node = parent ? parent->children : nullptr; node; node = node->next) {
        if (named(node, name)) {
            return node;
        }
    }
    return nullptr;
}

std::string text_of(const xmlNode* node) {
    if (node == nullptr) {
        return {};
    }
    const std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(node), xmlFree);
    return content ? std::string(reinterpret_cast<const char*>(content.get())) : std::string();
}

// A name the service percent-encoded because XML cannot carry it is marked Encoded="true".
std::string name_of(const xmlNode* node) {
    auto text = text_of(node);
    const std::unique_ptr<xmlChar, decltype(xmlFree)> encoded(
        node ? xmlGetProp(node, reinterpret_cast<const xmlChar*>("Encoded")) : nullptr, xmlFree);
    if (encoded && std::string_view(reinterpret_cast<const char*>(encoded.get())) == "true") {
        return cloud::percent_decode(text);
    }
    return text;
}

}  // namespace

list_page parse_list_page(std::string_view xml) {
    const auto doc = parse_document(xml);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr || !named(root, "EnumerationResults")) {
        throw malformed_reply("The blob listing reply is not an EnumerationResults document");
    }
    list_page page;
    for (const xmlNode* node = child(root, "Blobs") ? child(root, "Blobs")->children : nullptr; node;
         node = node->next) {
        if (!named(node, "Blob")) {
            continue;
        }
        listed_blob blob;
        blob.name = name_of(child(node, "Name"));
        blob.deleted = text_of(child(node, "Deleted")) == "true";
        const xmlNode* properties = child(node, "Properties");
        const auto length = text_of(child(properties, "Content-Length"));
        try {
            blob.size = length.empty() ? 0 : std::stoll(length);
        } catch (const std::exception&) {
            throw malformed_reply("The blob listing reply gives the size '{}' for '{}'", length, blob.name);
        }
        blob.last_modified = cloud::parse_http_date(text_of(child(properties, "Last-Modified")));
        blob.etag = text_of(child(properties, "Etag"));
        blob.blob_type = text_of(child(properties, "BlobType"));
        for (const xmlNode* item = child(node, "Metadata") ? child(node, "Metadata")->children : nullptr; item;
             item = item->next) {
            if (item->type == XML_ELEMENT_NODE) {
                blob.metadata.emplace(reinterpret_cast<const char*>(item->name), text_of(item));
            }
        }
        page.blobs.push_back(std::move(blob));
    }
    page.next_marker = text_of(child(root, "NextMarker"));
    return page;
}

service_error_body parse_error_body(std::string_view xml) {
    if (xml.empty()) {
        return {};
    }
    const auto doc = parse_document(xml);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr || !named(root, "Error")) {
        return {};
    }
    return {text_of(child(root, "Code")), text_of(child(root, "Message"))};
}

std::string block_list_body(const std::vector<std::string>& block_ids) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    for (const auto& id : block_ids) {
        // Block ids are base64: nothing in them needs escaping.
        out += "<Latest>";
        out += id;
        out += "</Latest>";
    }
    out += "</BlockList>";
    return out;
}

}  // namespace storage::azure
