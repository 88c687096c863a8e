#pragma once

#include "xml_parser.h"

#include <optional>
#include <string>

// Finds the declared archive path of the package document in "META-INF/container.xml".
class ContainerParser : public XmlDelegate
{
public:
    void startElement(std::string_view name, const XmlAttributes &attributes) override;

    std::optional<std::string> rootPath;
};
