#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The book source formats the executable accepts, with their size limits.
class ReaderBookFormats
{
public:
    static constexpr qint64 kDefaultLimit = 8'388'608;

    // The six extensions, lower case, in table order.
    static QStringList extensions();
    // "epub", "pdf", "html", "markdown" or "txt"; nothing for any other extension.
    static std::optional<QString> sourceFormat(const QString &fileName);
    static qint64 sourceLimit(const QString &fileName);
    // One MIME type per extension, in table order, for the book open panel; the generic
    // "application/octet-stream" where the system knows none.
    static QStringList pickerTypes();
};
