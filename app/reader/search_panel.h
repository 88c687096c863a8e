#pragma once

#include "ui/tessik_theme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace shell {
class RecycledRows;
}

namespace app {
class HalvoController;
}

namespace reader {

// The in-book search: a field, the number of matches of the last search and its results, each
// of which shows its place in the book. The results are the controller's: the panel keeps none.
class SearchPanel : public QWidget
{
    Q_OBJECT

public:
    SearchPanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                QWidget *parent = nullptr);

    QLineEdit *field() const { return field_; }
    void submit();
    static QString totalText(const QJsonObject &result);

private:
    void follow();
    void rebuildResults();
    QWidget *buildRow(qsizetype index) const;

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    QLineEdit *field_;
    QLabel *total_;
    QPushButton *stop_;
    QVBoxLayout *results_;
    // Rows are made only for the results in view: a common word finds a thousand.
    shell::RecycledRows *rows_ = nullptr;
    QJsonArray rowResults_;
    // The result shown, to rebuild the rows only when another one arrives.
    QJsonObject shown_;
    bool rebuildQueued_ = false;
};

} // namespace reader
