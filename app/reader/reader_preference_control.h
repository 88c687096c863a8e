#pragma once

#include "ui/tessik_theme.h"

#include <QPointer>
#include <QPushButton>

class QLabel;

namespace app {
class HalvoController;
}

namespace reader {

// The property that names a widget as the anchor of a preference menu.
inline constexpr char kPreferenceAnchorProperty[] = "preferenceAnchor";

// The dropdown button of a reader preference in the text settings: shows the current value and
// opens the preference's menu under it. It registers itself as the anchor of its key while it
// lives, under an anchor key its owner keeps for the whole life of the settings panel.
class ReaderPreferenceControl : public QPushButton
{
    Q_OBJECT

public:
    ReaderPreferenceControl(app::HalvoController &controller, QString key, QString anchorKey,
                            const shell::TessikTheme &theme, QWidget *parent = nullptr);
    ~ReaderPreferenceControl() override;

    // The label of a preference value: its first letter upper-cased; "" when absent.
    static QString label(const QJsonValue &value);

    // Shows the preference's present value in `theme`, and takes the anchor of its key again.
    void refresh(const shell::TessikTheme &theme);

private:
    app::HalvoController &controller_;
    const QString key_;
    const QString anchorKey_;
    QLabel *value_;
    QLabel *chevron_;
    QPointer<app::HalvoController> controllerAlive_;
};

} // namespace reader
