#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ReaderBridgeContext;

// The shared open panel for one item, shown on the host window: a book file, a backup or a
// folder of books.
class ReaderPicker
{
public:
    enum class Mode { Book, Backup, Folder };
    // The chosen paths; empty when nothing was chosen or no panel could be shown.
    using Completion = std::function<void(QStringList)>;

    static void open(const ReaderBridgeContext &context, Mode mode, Completion completion);
};
