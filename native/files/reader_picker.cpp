#include "reader_picker.h"

#include "reader_book_formats.h"
#include "reader_bridge_context.h"

#include <QCoreApplication>

namespace {

QStringList filtersFor(ReaderPicker::Mode mode)
{
    if (mode == ReaderPicker::Mode::Backup)
        return {QStringLiteral("JSON (*.json)")};
    QStringList patterns;
    for (const QString &extension : ReaderBookFormats::extensions())
        patterns << QStringLiteral("*.") + extension;
    return {QStringLiteral("Books (%1)").arg(patterns.join(QLatin1Char(' ')))};
}

} // namespace

void ReaderPicker::open(const ReaderBridgeContext &context, Mode mode, Completion completion)
{
    channels::FilePanels *panels = context.panels();
    if (context.viewController() == nullptr || panels == nullptr) {
        completion({});
        return;
    }
    auto answer = [completion = std::move(completion)](std::optional<QString> path) {
        completion(path ? QStringList{*path} : QStringList{});
    };
    if (mode == Mode::Folder) {
        panels->openFolder(QStringLiteral("Choose a Book Folder"), std::move(answer));
        return;
    }
    const QString title =
        mode == Mode::Backup ? QStringLiteral("Open Backup") : QStringLiteral("Open Book");
    panels->openFile(title, filtersFor(mode), std::move(answer));
}
