#pragma once

#include "ui/controller_panel.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app {
class HalvoController;
}

namespace study {

// "41–45 of 45 highlights": the highlights the Highlights tab shows of all that match.
QString highlightsRange(const app::HalvoController &controller);

// The page number a go-to-page field holds: digits only (blanks around them allowed), from 1 to
// `pageCount`; none for anything else.
std::optional<qint64> readPageNumber(const QString &text, qint64 pageCount);

// Previous, "Page N of M" (opens the go-to-page dialog) and Next under the Highlights list.
class HighlightsPagination : public shell::ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    HighlightsPagination(app::HalvoController &controller, const shell::TessikTheme &theme,
                         QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // 0: icons only; 1: worded buttons; 2: worded buttons and the range line. Large text (13
    // scaled above 18) keeps to icons.
    int widthClass() const;

    int builtWidthClass_ = -1;
};

// The overlay "notes-page": the page of the Highlights tab to go to.
class HighlightsPageDialog : public QWidget
{
    Q_OBJECT

public:
    HighlightsPageDialog(app::HalvoController &controller, const shell::TessikTheme &theme,
                         QWidget *parent = nullptr);

private:
    void submit();
    static QCoro::Task<> goTo(app::HalvoController &controller, qint64 page);

    app::HalvoController &controller_;
    QLineEdit *field_;
    QLabel *error_;
    bool submitted_ = false;
};

} // namespace study
