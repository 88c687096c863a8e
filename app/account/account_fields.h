#pragma once

#include "ui/tessik_theme.h"

#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QWidget;

namespace app::account {

// The fields and texts the account screens are made of. The autofill hint is kept as the
// field's "autofillHint" property for the desktop's password managers and tests.
QLineEdit *emailField(const QString &name);
// Obscured with "•", no completion or prediction.
QLineEdit *passwordField(const QString &name, const QString &autofillHint);
QLabel *fieldLabel(const QString &text, QWidget *buddy, const shell::TessikTheme &theme);
QLabel *formText(const QString &text, const shell::TessikTheme &theme);
void showError(QLabel *label, const std::optional<QString> &error);

} // namespace app::account
