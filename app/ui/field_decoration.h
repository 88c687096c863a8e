#pragma once

#include "ui/tessik_theme.h"

#include <QColor>
#include <QString>

class QLineEdit;

namespace shell {

// The look of a text field: hint, leading icon and its borders.
struct FieldDecoration
{
    QString hint;
    QColor hintColor;
    // Empty: no leading icon.
    QString iconName;
    qreal iconSize = 18;
    QColor iconColor;
    qreal iconPadding = 12;
    qreal radius = 12;
    QColor enabledBorder;
    QColor focusedBorder;
    QColor fill;
    QColor text;

    bool operator==(const FieldDecoration &) const = default;
};

// The theme's plain input field.
FieldDecoration inputDecoration(const TessikTheme &theme);
// The search field of the list pages.
FieldDecoration appSearchDecoration(const TessikTheme &theme);

void applyFieldDecoration(QLineEdit *field, const FieldDecoration &decoration);

} // namespace shell
