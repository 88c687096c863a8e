#pragma once

#include "platform_plugins.h"

#include <QPointer>

class QWidget;

// Open and save panels as non-blocking, window-modal file dialogs on the main window.
class FilePanelPlugin : public channels::FilePanels
{
    Q_OBJECT

public:
    explicit FilePanelPlugin(QWidget *window);

    void openFile(const QString &title, const QStringList &nameFilters, Answer answer) override;
    void saveFile(const QString &title, const QString &suggestedName,
                  const QStringList &nameFilters, Answer answer) override;
    void openFolder(const QString &title, Answer answer) override;

private:
    QPointer<QWidget> window_;
};
