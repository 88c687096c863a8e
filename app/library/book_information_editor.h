#pragma once

#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace app {
class HalvoController;
}

namespace library {

class BookInformationLayout;

// The full page of the overlay "book-edit": a draft of the title, the authors, the two reading
// dates and the cover of the book in the controller's book information, saved with one request.
// Leaving with unsaved changes asks first (the controller reads the editor's dirty test).
class BookInformationEditor : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFieldCount = 4;
    static constexpr int kTitleMaxLength = 512;
    static constexpr int kAuthorMaxLength = 1024;
    static const QString &coverError();

    BookInformationEditor(app::HalvoController &controller, const shell::TessikTheme &theme,
                          QWidget *parent = nullptr);
    ~BookInformationEditor() override;

    // True while the draft differs from what was last loaded or saved.
    bool dirty() const;
    // The message of a field that fails its rule, none when it passes.
    static std::optional<QString> fieldError(int index, const QString &text);

    QString text(int index) const;
    void setText(int index, const QString &text);
    // Opens the calendar on field `index` (2 or 3); the choice only fills the field.
    void pickDate(int index);
    // Opens the cover dialog; the chosen image becomes the draft cover.
    void pickCover();
    // Reads the chosen cover file; a failure keeps the previous draft cover.
    void useCoverFile(const QString &path);
    void save();

private:
    struct DateCallback;
    struct DirtyCheck;

    void build();
    void start();
    void follow();
    void refreshWorking();
    void showCover();
    void showError();
    QWidget *field(int index);
    static QCoro::Task<> saveDraft(QPointer<BookInformationEditor> self,
                                   app::HalvoController &controller, QJsonObject sent,
                                   QJsonObject book, std::optional<QString> cover);
    bool working() const;

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    QJsonObject shownBook_;
    std::array<QString, kFieldCount> savedValues_;
    std::optional<QString> coverDraft_;
    std::optional<QString> errorText_;
    bool busy_ = false;

    BookInformationLayout *layout_ = nullptr;
    QPlainTextEdit *title_ = nullptr;
    QPlainTextEdit *authors_ = nullptr;
    std::array<QLineEdit *, 2> dates_{};
    std::array<QToolButton *, 2> dateButtons_{};
    std::array<QLabel *, kFieldCount> fieldErrors_{};
    QBoxLayout *datesRow_ = nullptr;
    QVBoxLayout *coverSlot_ = nullptr;
    QWidget *cover_ = nullptr;
    std::optional<QString> coverShown_;
    QPushButton *changeCover_ = nullptr;
    QPushButton *saveButton_ = nullptr;
    QLabel *error_ = nullptr;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrangeDates();
};

} // namespace library
