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
    , value_(new QLabel(this))
    , chevron_(new QLabel(this))
    , controllerAlive_(&controller)
{
    setObjectName(QStringLiteral("reader-preference-") + key_);
    setProperty(shell::kVariantProperty, QStringLiteral("outlined"));
    setProperty(kPreferenceAnchorProperty, anchorKey_);
    setMinimumHeight(32);
    setCursor(Qt::PointingHandCursor);
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(12, 0, 12, 0);
    line->setSpacing(4);
    value_->setObjectName(QStringLiteral("reader-preference-value"));
    value_->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(value_, 1);
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(chevron_);
    refresh(theme);
    connect(this, &QPushButton::clicked, this, [this] {
        shell::startAction(controller_, controller_.openReaderPreference(key_, anchorKey_));
    });
}

void ReaderPreferenceControl::refresh(const shell::TessikTheme &theme)
{
    const QString text = label(controller_.preferences().value(key_));
    setAccessibleName(text);
    shell::applyTextStyle(value_, shell::TextRole::BodyMedium, theme);
    value_->setText(value_->fontMetrics().elidedText(text, Qt::ElideRight, 150 - 24 - 20));
    chevron_->setPixmap(shell::TessikIcon::pixmap(QStringLiteral("ChevronDown"), 16,
                                                  theme.scheme.onSurface, devicePixelRatioF()));
    controller_.preferenceKeys.insert(key_, anchorKey_);
}

ReaderPreferenceControl::~ReaderPreferenceControl()
{
    // At shutdown the controller may go before the window's widgets.
    if (controllerAlive_ && controller_.preferenceKeys.value(key_) == anchorKey_)
        controller_.preferenceKeys.remove(key_);
}

} // namespace reader
