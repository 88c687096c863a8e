#pragma once

#include "ui/theme_style.h"

#include <QString>

class QLabel;
class QWidget;

namespace shell {

// An error line: plain text (a failure can quote a title or a typed value), wrapped, in the
// theme's error colour at the size of `role`, and hidden until it has a failure to show.
QLabel *errorLabel(const QString &name, const TessikTheme &theme,
                   TextRole role = TextRole::BodyMedium, QWidget *parent = nullptr);

} // namespace shell
