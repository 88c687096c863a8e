#pragma once

#include "ui/tessik_theme.h"

#include <QWidget>

namespace shell {

// The centred "nothing here" message of an empty list.
class TessikEmptyState : public QWidget
{
    Q_OBJECT

public:
    TessikEmptyState(const QString &title, const QString &message, const TessikTheme &theme,
                     QWidget *parent = nullptr);
};

} // namespace shell
