#pragma once

#include "ui/tessik_theme.h"

#include <QString>

class QLabel;

namespace study {

// Shown in a definition's place while the assistant writes it.
inline const QString kGenerating = QStringLiteral("Generating definition…");

// A wrapping label that shows a book's or a user's text exactly as it is, in a text style.
QLabel *styledLabel(const QString &text, const shell::TextStyle &style,
                    const shell::TessikTheme &theme, const QString &key = {});
// The same, not selectable either, with its lines the style's line height apart.
QLabel *spacedLabel(const QString &text, const shell::TextStyle &style,
                    const shell::TessikTheme &theme, const QString &key = {});

} // namespace study
