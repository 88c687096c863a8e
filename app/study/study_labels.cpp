#include "study/study_labels.h"

#include "ui/plain_text.h"
#include "ui/spaced_label.h"
#include "ui/theme_style.h"

#include <QLabel>

namespace study {

QLabel *styledLabel(const QString &text, const shell::TextStyle &style,
                    const shell::TessikTheme &theme, const QString &key)
{
    QLabel *label = shell::plainLabel(text);
    label->setWordWrap(true);
    if (!key.isEmpty())
        label->setObjectName(key);
    shell::applyTextStyle(label, style, theme);
    return label;
}

QLabel *spacedLabel(const QString &text, const shell::TextStyle &style,
                    const shell::TessikTheme &theme, const QString &key)
{
    QLabel *label =
        new shell::SpacedLabel(text, style, theme, nullptr, shell::SpacedLabel::Selection::None);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

} // namespace study
