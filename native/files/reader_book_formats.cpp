#include "reader_book_formats.h"

#include <QMimeDatabase>

#include <array>

namespace {

struct Format
{
    QLatin1StringView extension;
    QLatin1StringView format;
    qint64 limit;
};

const std::array kFormats{
    Format{QLatin1StringView("epub"), QLatin1StringView("epub"), 1'073'741'824},
    Format{QLatin1StringView("pdf"), QLatin1StringView("pdf"), 268'435'456},
    Format{QLatin1StringView("html"), QLatin1StringView("html"), 8'388'608},
    Format{QLatin1StringView("md"), QLatin1StringView("markdown"), 8'388'608},
    Format{QLatin1StringView("markdown"), QLatin1StringView("markdown"), 8'388'608},
    Format{QLatin1StringView("txt"), QLatin1StringView("txt"), 8'388'608},
};

// The text after the last "." of the last path component, lower case.
QString extensionOf(const QString &fileName)
{
    const QString name = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

const Format *find(const QString &fileName)
{
    const QString extension = extensionOf(fileName);
    for (const Format &format : kFormats) {
        if (format.extension == extension)
            return &format;
    }
    return nullptr;
}

} // namespace

QStringList ReaderBookFormats::extensions()
{
    QStringList result;
    for (const Format &format : kFormats)
        result << QString(format.extension);
    return result;
}

std::optional<QString> ReaderBookFormats::sourceFormat(const QString &fileName)
{
    const Format *format = find(fileName);
    if (format == nullptr)
        return std::nullopt;
    return QString(format->format);
}

qint64 ReaderBookFormats::sourceLimit(const QString &fileName)
{
    const Format *format = find(fileName);
    return format == nullptr ? kDefaultLimit : format->limit;
}

QStringList ReaderBookFormats::pickerTypes()
{
    const QMimeDatabase database;
    QStringList result;
    for (const Format &format : kFormats) {
        const QMimeType type = database.mimeTypeForFile(
            QStringLiteral("book.") + QString(format.extension), QMimeDatabase::MatchExtension);
        result << (type.isDefault() ? QStringLiteral("application/octet-stream") : type.name());
    }
    return result;
}
