#pragma once

#include "ui/tessik_theme.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace shell {

// A small on/off switch that shows the value its owner gives it and reports a press as a request
// for the opposite value; it never changes its own value.
class TessikSwitch : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(bool value READ value)

public:
    TessikSwitch(const TessikTheme &theme, QWidget *parent = nullptr);

    bool value() const { return value_; }
    void setValue(bool value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorScheme scheme_;
    bool value_ = false;
};

// A settings row: title over subtitle, and a switch at its end.
class TessikSwitchRow : public QWidget
{
    Q_OBJECT

public:
    using OnChanged = std::function<void(bool)>;

    // Without onChanged the switch is disabled.
    TessikSwitchRow(const QString &title, const QString &subtitle, bool value, OnChanged onChanged,
                    const TessikTheme &theme, QWidget *parent = nullptr);

    TessikSwitch *toggle() const { return switch_; }
    void setValue(bool value) { switch_->setValue(value); }

private:
    TessikSwitch *switch_;
    OnChanged onChanged_;
};

} // namespace shell
