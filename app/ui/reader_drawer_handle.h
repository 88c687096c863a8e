#pragma once

#include "ui/tessik_theme.h"

#include <QAbstractButton>

#include <functional>

namespace shell {

// The grip on the inner edge of a docked panel. Pointers pass through it to the side dismissal
// below; assistive technology can press it to close the panel.
class ReaderDrawerHandle : public QAbstractButton
{
    Q_OBJECT

public:
    ReaderDrawerHandle(bool dockedLeft, std::function<void()> onClose, const TessikTheme &theme,
                       QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor grip_;
};

} // namespace shell
