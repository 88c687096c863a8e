#include "ui/error_label.h"

#include "ui/plain_text.h"

#include <QLabel>

namespace shell {

QLabel *errorLabel(const QString &name, const TessikTheme &theme, TextRole role, QWidget *parent)
{
    QLabel *label = plainLabel({}, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    TextStyle style = textStyle(theme, role);
    style.color = theme.scheme.error;
    applyTextStyle(label, style, theme);
    label->hide();
    return label;
}

} // namespace shell
