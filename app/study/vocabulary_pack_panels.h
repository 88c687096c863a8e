#pragma once

#include "ui/controller_panel.h"

#include <QJsonObject>

#include <optional>

namespace app {
class HalvoController;
}

namespace study {

// What the generation section says of a job in `state` (none: no job yet).
QString cloudPackStatus(const std::optional<QJsonObject> &job, const QJsonObject &appSettings);
// The message of a failed generation's error code.
QString packErrorMessage(const QString &code);

// The overlay "vocabulary-pack": the open book's pack, importing another and removing it.
class VocabularyPackPanel : public shell::ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    VocabularyPackPanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                        QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;
};

// The overlay "vocabulary-pack-remove": the confirmation of removing the pack.
class VocabularyPackRemovePanel : public shell::ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    VocabularyPackRemovePanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                              QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;
};

// Generating a pack for the book with the account's AI service (account workspaces only).
class CloudPackSection : public shell::ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    CloudPackSection(app::HalvoController &controller, const shell::TessikTheme &theme,
                     QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;
};

} // namespace study
