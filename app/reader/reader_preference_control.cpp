#include "reader/reader_preference_control.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/capitalize.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>

namespace reader {

QString ReaderPreferenceControl::label(const QJsonValue &value)
{
    return value.isString() ? shell::capitalize(value.toString()) : QString();
}

ReaderPreferenceControl::ReaderPreferenceControl(app::HalvoController &controller, QString key,
                                                 QString anchorKey, const shell::TessikTheme &theme,
                                                 QWidget *parent)
    : QPushButton(parent)
    , controller_(controller)
    , key_(std::move(key))
    , anchorKey_(std::move(anchorKey))
    , controllerAlive_(&controller)
{
    setObjectName(QStringLiteral("reader-preference-") + key_);
    setProperty(shell::kVariantProperty, QStringLiteral("outlined"));
    setProperty(kPreferenceAnchorProperty, anchorKey_);
    setMinimumHeight(32);
    setCursor(Qt::PointingHandCursor);
    const QString text = label(controller_.preferences().value(key_));
    setAccessibleName(text);
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(12, 0, 12, 0);
    line->setSpacing(4);
    auto *value = new QLabel(this);
    value->setObjectName(QStringLiteral("reader-preference-value"));
    value->setAttribute(Qt::WA_TransparentForMouseEvents);
    shell::applyTextStyle(value, shell::TextRole::BodyMedium, theme);
    value->setText(value->fontMetrics().elidedText(text, Qt::ElideRight, 150 - 24 - 20));
    line->addWidget(value, 1);
    auto *chevron = new QLabel(this);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setPixmap(shell::TessikIcon::pixmap(QStringLiteral("ChevronDown"), 16,
                                                 theme.scheme.onSurface, devicePixelRatioF()));
    line->addWidget(chevron);
    controller_.preferenceKeys.insert(key_, anchorKey_);
    connect(this, &QPushButton::clicked, this, [this] {
        shell::startAction(controller_, controller_.openReaderPreference(key_, anchorKey_));
    });
}

ReaderPreferenceControl::~ReaderPreferenceControl()
{
    // At shutdown the controller may go before the window's widgets.
    if (controllerAlive_ && controller_.preferenceKeys.value(key_) == anchorKey_)
        controller_.preferenceKeys.remove(key_);
}

} // namespace reader
