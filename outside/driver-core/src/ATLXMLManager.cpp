/*
 * Loads one XML document, or all .xml files of a folder, and answers product queries across them.
 * The factory resolves the URL to a local path, sorts the files, and parses and checks each one; a
 * single bad file makes the whole load fail. Queries then walk the documents in load order, so a
 * later document overrides an earlier one for the same product.
 */
#include "outside/driver-core/ATLXMLManager.h"

#include <libxml/tree.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "XMLDocument.h"

namespace {

// 64 MiB for each document, tested before parsing so that a huge file is not read into memory.
constexpr std::uintmax_t kMaxDocumentSize = 64u * 1024 * 1024;

// -1 marks a character that is not a hex digit; pathFromURL then rejects the URL.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///a%20b" or "file://localhost/a" or a plain path -> path; nullopt for
// any other scheme (the repository is never fetched from the network).
std::optional<std::string> pathFromURL(std::string_view url) {
    std::string_view rest = url;
    if (rest.substr(0, 7) == "file://") {
        rest.remove_prefix(7);
        if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
        if (rest.empty() || rest.front() != '/') return std::nullopt;
    } else if (rest.find("://") != std::string_view::npos || rest.substr(0, 5) == "file:") {
        return std::nullopt;
    } else {
        // A plain path is taken as it stands: "%20" in it is not decoded, as it may be part of a
        // real file name.
        return std::string(rest);
    }
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            int hi = hexValue(rest[i + 1]), lo = hexValue(rest[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // For "%20" this is 2 * 16 + 0 = 32, a space. "%00" is refused below because a null
            // byte would end the path early in C calls.
            char c = static_cast<char>(hi * 16 + lo);
            if (c == '\0') return std::nullopt;
            path += c;
            i += 2;
        } else if (rest[i] == '%') {
            // Fewer than two characters follow the '%', as in "/a%2".
            return std::nullopt;
        } else {
            path += rest[i];
        }
    }
    return path;
}

platform::Error managerError(long long code, std::string text) {
    return platform::Error::withDescription(std::string(kATLXMLManagerErrorDomain), code, std::move(text));
}

}  // namespace

ATLXMLManager::~ATLXMLManager() = default;

// Error code 1 stands for a bad URL, 2 for a missing, unreadable or oversized file, and 4 for a
// wrong root element; parse errors come from XMLDocument.
std::shared_ptr<ATLXMLManager> ATLXMLManager::managerWithContentsOfURL(std::string_view url,
                                                                       std::string_view platform,
                                                                       platform::Error* error) {
    auto path = pathFromURL(url);
    if (!path || path->empty()) {
        platform::setError(error, managerError(1, "not a file URL: " + std::string(url)));
        return nullptr;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> files;
    if (fs::is_directory(*path, ec)) {
        for (const auto& entry : fs::directory_iterator(*path, ec)) {
            if (entry.path().extension() == ".xml" && entry.is_regular_file(ec)) files.push_back(entry.path().string());
        }
        // Directory order is unspecified, and the order decides which document wins in
        // infoForProductName. The comparison is by character, so "10.xml" comes before "2.xml" and
        // entries in "2.xml" take precedence.
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            platform::setError(error, managerError(2, "no repository documents in " + *path));
            return nullptr;
        }
    } else if (fs::is_regular_file(*path, ec)) {
        files.push_back(*path);
    } else {
        platform::setError(error, managerError(2, "cannot read " + *path));
        return nullptr;
    }

    std::shared_ptr<ATLXMLManager> manager(new ATLXMLManager());
    manager->platform_ = std::string(platform);
    for (const auto& file : files) {
        auto size = fs::file_size(file, ec);
        if (ec || size > kMaxDocumentSize) {
            platform::setError(error, managerError(2, "cannot read " + file));
            return nullptr;
        }
        auto doc = outside::XMLDocument::parseFile(file, error);
        if (!doc) return nullptr;
        xmlNodePtr root = xmlDocGetRootElement(doc->doc());
        if (!root || xmlStrcmp(root->name, BAD_CAST "printer-information") != 0) {
            platform::setError(error, managerError(4, file + ": root element is not printer-information"));
            return nullptr;
        }
        // Both vectors are filled together, so an index refers to the same document in each.
        manager->documents_.push_back(std::move(doc));
        manager->paths_.push_back(file);
    }
    return manager;
}

// Keeps the last match of the last document that has one: if documents 1 and 3 of 3 describe the
// product, the entry from 3 is returned. The walk therefore cannot stop at the first hit.
std::shared_ptr<ATLXMLElement> ATLXMLManager::infoForProductName(std::string_view productName,
                                                                 platform::Error* error) {
    std::shared_ptr<ATLXMLNode> found;
    // The name is passed as an XPath variable, so quotes in it cannot change the expression.
    const ATLXPathVariables vars{{"product", std::string(productName)}};
    for (const auto& doc : documents_) {
        auto root = doc->nodeFor(reinterpret_cast<_xmlNode*>(xmlDocGetRootElement(doc->doc())));
        if (!root) continue;
        auto nodes = root->nodesForXPath("printer-info[@name=$product or @alternative-name=$product]", vars);
        if (nodes && !nodes->empty()) found = nodes->back();
    }
    if (!found) {
        platform::setError(error, managerError(5, "no printer information for " + std::string(productName)));
        return nullptr;
    }
    return found->asElement();
}

// Lists names in load order without removing duplicates, so a product described in two documents
// appears twice. Alternative names are left out, although infoForProductName accepts them.
std::vector<std::string> ATLXMLManager::productNames() {
    std::vector<std::string> names;
    for (const auto& doc : documents_) {
        auto root = doc->nodeFor(reinterpret_cast<_xmlNode*>(xmlDocGetRootElement(doc->doc())));
        if (!root) continue;
        for (const auto& info : root->childElements("printer-info")) {
            if (auto e = info->asElement())
                if (auto n = e->valueOfAttributeForLocalName("name")) names.push_back(*n);
        }
    }
    return names;
}
