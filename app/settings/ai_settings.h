#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace app {
class HalvoController;
}

namespace shell {
struct TessikTheme;
}

namespace ai {

// The AI section of the settings page in an account workspace: whether the account can use AI,
// and the custom instructions sent with every request. It asks the runtime for both when it
// starts; the settings page keeps it for as long as the page lives.
class AiSettings : public QWidget
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxInstructions = 500;

    AiSettings(app::HalvoController &controller, const shell::TessikTheme &theme,
               QWidget *parent = nullptr);

    // One request of the section: "app.ai.status" or "app.ai.instructions".
    QCoro::Task<> run(QString type, QJsonObject args = {});
    bool working() const { return working_; }

private:
    void showState();

    app::HalvoController &controller_;
    QJsonObject accessStatus_;
    bool working_ = true;
    std::optional<QString> notice_;
    QLabel *access_;
    QPlainTextEdit *instructions_;
    QPushButton *save_;
    QProgressBar *progress_;
    QLabel *noticeLabel_;
};

} // namespace ai
