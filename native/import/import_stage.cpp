#include "import_stage.h"

#include "system_failure.h"

#include <QUuid>

#include <sys/stat.h>

namespace {

bool isUuidText(std::string_view text)
{
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphen ? c != '-' : !hex) {
            return false;
        }
    }
    return true;
}

std::string lowerAscii(std::string_view text)
{
    std::string lowered(text);
    for (char &c : lowered) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

} // namespace

ImportStage::ImportStage(std::string id, std::filesystem::path folder)
    : id_(std::move(id))
    , folder_(std::move(folder))
{}

ImportStage ImportStage::create(const std::filesystem::path &stagingRoot)
{
    std::filesystem::create_directories(stagingRoot);
    std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    std::filesystem::path folder = stagingRoot / id;
    if (::mkdir(folder.c_str(), 0777) != 0) {
        throwSystemError("Could not create " + folder.string());
    }
    return ImportStage(std::move(id), std::move(folder));
}

std::optional<ImportStage> ImportStage::find(const std::filesystem::path &stagingRoot,
                                             std::string_view id)
{
    if (!isUuidText(id)) {
        return std::nullopt;
    }
    std::string lowered = lowerAscii(id);
    std::filesystem::path folder = stagingRoot / lowered;
    return ImportStage(std::move(lowered), std::move(folder));
}
