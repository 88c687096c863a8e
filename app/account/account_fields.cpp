#include "account/account_fields.h"

#include "ui/plain_text.h"
#include "ui/theme_style.h"

#include <QLabel>
#include <QLineEdit>

namespace app::account {

QLineEdit *emailField(const QString &name)
{
    auto *field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(QStringLiteral("Email"));
    field->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                               Qt::ImhNoPredictiveText);
    field->setProperty("autofillHint", QStringLiteral("email"));
    return field;
}

QLineEdit *passwordField(const QString &name, const QString &autofillHint)
{
    auto *field = new QLineEdit;
    field->setObjectName(name);
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase |
                               Qt::ImhNoPredictiveText);
    // U+2022, whatever the desktop's style would draw.
    field->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    field->setProperty("autofillHint", autofillHint);
    return field;
}

QLabel *fieldLabel(const QString &text, QWidget *buddy, const shell::TessikTheme &theme)
{
    QLabel *label = shell::plainLabel(text);
    shell::applyTextStyle(label, shell::TextRole::LabelSmall, theme);
    label->setBuddy(buddy);
    buddy->setAccessibleName(text);
    return label;
}

QLabel *formText(const QString &text, const shell::TessikTheme &theme)
{
    QLabel *label = shell::plainLabel(text);
    label->setWordWrap(true);
    shell::applyTextStyle(label, shell::TextRole::BodyMedium, theme);
    return label;
}

void showError(QLabel *label, const std::optional<QString> &error)
{
    label->setText(error.value_or(QString()));
    label->setVisible(error.has_value());
}

} // namespace app::account
