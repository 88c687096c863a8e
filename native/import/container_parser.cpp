#include "container_parser.h"

#include "xml_text.h"

void ContainerParser::startElement(std::string_view name, const XmlAttributes &attributes)
{
    if (rootPath || XmlText::localName(name) != "rootfile") {
        return;
    }
    // A rootfile without a path leaves the field open for a later one.
    if (const auto path = attributes.find("full-path"); path != attributes.end()) {
        rootPath = path->second;
    }
}
