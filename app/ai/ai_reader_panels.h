#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app {
class HalvoController;
}

namespace shell {
struct TessikTheme;
}

namespace ai {

// The panel of "ai-page-range": the pages, at most 20, whose text the chat is about. The fields
// start from the chat's range once and keep what the user types.
class AiPageRangePanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxPages = 20;

    AiPageRangePanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                     QWidget *parent = nullptr);

    QCoro::Task<> submit();

private:
    void setSubmitting(bool submitting);
    void showError(const QString &text);

    app::HalvoController &controller_;
    qint64 total_ = 1;
    bool submitting_ = false;
    QLineEdit *from_;
    QLineEdit *to_;
    QLabel *error_;
    QPushButton *ok_;
};

// The panel of "ai-note-color" and "ai-vocabulary-color": the highlight colour in which the last
// answer goes to the passage's note, or in which an answer's terms become highlights.
class AiNoteColorPanel : public QWidget
{
    Q_OBJECT

public:
    AiNoteColorPanel(app::HalvoController &controller, bool vocabulary,
                     const shell::TessikTheme &theme, QWidget *parent = nullptr);

    QCoro::Task<> choose(QString category);

private:
    app::HalvoController &controller_;
    const bool vocabulary_;
    // One colour at a time: a second tap while the first is sent would add the terms twice.
    bool sending_ = false;
};

} // namespace ai
