#pragma once

#include "xml_parser.h"

#include <string>
#include <vector>

struct ManifestItem
{
    std::string path;
    std::string mediaType;
};

// Lists the manifest items of a package document with their archive paths resolved against
// the package document's folder. Items that cannot name an entry inside the archive are left out.
class ManifestParser : public XmlDelegate
{
public:
    explicit ManifestParser(std::string packagePath);

    void startElement(std::string_view name, const XmlAttributes &attributes) override;

    std::vector<ManifestItem> items;

private:
    std::string baseDirectory_;
};
