#include "library/book_information_editor.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "library/book_cover_thumbnail.h"
#include "library/book_dates.h"
#include "library/book_information_cover.h"
#include "library/book_information_layout.h"
#include "library/book_information_theme.h"
#include "ui/icon_button.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/tessik_icon.h"
#include "ui/text_scale.h"
#include "ui/theme_style.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace library {

namespace {

const std::array<QString, BookInformationEditor::kFieldCount> kKeys{
    QStringLiteral("title"), QStringLiteral("author"), QStringLiteral("dateStarted"),
    QStringLiteral("dateCompleted")};
const std::array<QString, BookInformationEditor::kFieldCount> kLabels{
    QStringLiteral("Title"), QStringLiteral("Authors"), QStringLiteral("Date started"),
    QStringLiteral("Date completed")};

QString storedText(const QJsonObject &book, int index)
{
    return book.value(kKeys[index]).toString();
}

// The editor's lines are set looser than the information page's.
QLabel *styled(const QString &text, qreal size, int weight, const QColor &color,
               const shell::TessikTheme &theme)
{
    return bookInformationLabel(text, size, weight, color, theme, 1.4);
}

// Keeps a multi-line field within `limit` characters, as a single-line field's maximum would.
void limitLength(QPlainTextEdit *edit, int limit)
{
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, limit] {
        const QString text = edit->toPlainText();
        if (text.size() <= limit)
            return;
        QTextCursor cursor = edit->textCursor();
        const int position = std::min<int>(cursor.position(), limit);
        edit->setPlainText(text.left(limit));
        cursor.setPosition(position);
        edit->setTextCursor(cursor);
    });
}

QJsonValue dateValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trimmed);
}

} // namespace

struct BookInformationEditor::DateCallback
{
    QPointer<BookInformationEditor> editor;
    int index;
    void operator()(std::optional<QDate> date) const
    {
        if (editor)
            editor->setText(index, date ? bookDateText(*date) : QString());
    }
};

struct BookInformationEditor::DirtyCheck
{
    QPointer<BookInformationEditor> editor;
    bool operator()() const { return editor && editor->dirty(); }
};

const QString &BookInformationEditor::coverError()
{
    static const QString text = QStringLiteral("Choose a PNG, JPEG or WebP image under 10 MB.");
    return text;
}

BookInformationEditor::BookInformationEditor(app::HalvoController &controller,
                                             const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
{
    setObjectName(QStringLiteral("book-edit"));
    build();
    start();
    connect(&controller_, &app::HalvoController::changed, this, &BookInformationEditor::follow);
}

BookInformationEditor::~BookInformationEditor()
{
    // Only this editor's own functions are taken back: a newer editor's stay.
    if (const auto *check = controller_.bookInformationDirty.target<DirtyCheck>();
        check && check->editor == this)
        controller_.bookInformationDirty = nullptr;
    if (const auto *callback = controller_.pendingDateCallback.target<DateCallback>();
        callback && callback->editor == this)
        controller_.pendingDateCallback = nullptr;
}

void BookInformationEditor::start()
{
    shownBook_ = controller_.bookInformation.value_or(QJsonObject());
    for (int index = 0; index < kFieldCount; ++index) {
        savedValues_[index] = storedText(shownBook_, index);
        setText(index, savedValues_[index]);
    }
    // A cover choice left over from an earlier run comes back with the draft it was made in.
    if (const std::optional<QJsonObject> context = std::exchange(controller_.coverContext, {})) {
        const QJsonArray values = context->value(QLatin1String("values")).toArray();
        const QJsonValue baseline = context->value(QLatin1String("baseline"));
        for (int index = 0; index < kFieldCount && index < values.size(); ++index) {
            const bool typed =
                index < 2 || !baseline.isArray() || values[index] != baseline.toArray().at(index);
            if (typed)
                setText(index, values[index].toString());
        }
        const QJsonValue cover = context->value(QLatin1String("cover"));
        if (cover.isString())
            coverDraft_ = cover.toString();
        const QJsonValue error = context->value(QLatin1String("error"));
        if (error.isString())
            errorText_ = error.toString();
    }
    controller_.bookInformationDirty = DirtyCheck{this};
    showCover();
    showError();
    refreshWorking();
}

void BookInformationEditor::build()
{
    const shell::TessikTheme theme = bookInformationTheme(theme_);
    auto *hero = new QWidget;
    auto *heroColumn = new QVBoxLayout(hero);
    heroColumn->setContentsMargins(24, 22, 24, 18);
    heroColumn->setSpacing(0);
    heroColumn->addStretch(1);
    coverSlot_ = new QVBoxLayout;
    heroColumn->addLayout(coverSlot_);
    heroColumn->addSpacing(20);
    changeCover_ = shell::panelButton(QStringLiteral("Change cover"), QStringLiteral("outlined"));
    changeCover_->setObjectName(QStringLiteral("book-change-cover"));
    changeCover_->setIcon(
        QIcon(shell::TessikIcon::pixmap(QStringLiteral("ImageUp"), 18, theme.scheme.onSurface)));
    connect(changeCover_, &QPushButton::clicked, this, &BookInformationEditor::pickCover);
    heroColumn->addWidget(changeCover_, 0, Qt::AlignHCenter);
    heroColumn->addStretch(1);

    auto *details = new QWidget;
    auto *column = new QVBoxLayout(details);
    column->setContentsMargins(24, 22, 24, 30);
    column->setSpacing(0);
    column->addWidget(
        styled(QStringLiteral("Book details"), 22, 400, theme.scheme.onSurface, theme));
    column->addSpacing(10);
    column->addWidget(field(0));
    column->addSpacing(15);
    column->addWidget(field(1));
    column->addSpacing(31);
    column->addWidget(
        styled(QStringLiteral("Reading dates"), 22, 400, theme.scheme.onSurface, theme));
    column->addSpacing(10);
    datesRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
    datesRow_->setSpacing(16);
    datesRow_->addWidget(field(2), 1);
    datesRow_->addWidget(field(3), 1);
    column->addLayout(datesRow_);
    column->addSpacing(17);
    column->addWidget(styled(QStringLiteral("Optional · YYYY-MM-DD · Clear a date to unset it."),
                             12, 400, theme.scheme.onSurfaceVariant, theme));
    error_ = styled({}, 14, 400, theme.scheme.error, theme);
    error_->setObjectName(QStringLiteral("book-edit-error"));
    column->addSpacing(16);
    column->addWidget(error_);

    auto *footer = new QWidget;
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(24, 12, 24, 12);
    saveButton_ = shell::panelButton(QStringLiteral("Save changes"), QStringLiteral("filled"));
    saveButton_->setObjectName(QStringLiteral("book-save-changes"));
    saveButton_->setMinimumHeight(44);
    connect(saveButton_, &QPushButton::clicked, this, &BookInformationEditor::save);
    footerRow->addWidget(saveButton_);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    layout_ =
        new BookInformationLayout(controller_, hero, details, footer, true, false, theme_, this);
    outer->addWidget(layout_);
}

QWidget *BookInformationEditor::field(int index)
{
    const shell::TessikTheme theme = bookInformationTheme(theme_);
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(styled(kLabels[index], 12, 500, theme.scheme.onSurfaceVariant, theme));
    column->addSpacing(8);
    const QString key = QStringLiteral("book-information-field-") + QString::number(index);
    if (index < 2) {
        auto *edit = new QPlainTextEdit(box);
        edit->setObjectName(key);
        edit->setAccessibleName(kLabels[index]);
        edit->setTabChangesFocus(true);
        const int lines = index == 0 ? 2 : 1;
        const QFontMetrics metrics(edit->font());
        edit->setMinimumHeight(metrics.lineSpacing() * lines + 20);
        edit->setFixedHeight(metrics.lineSpacing() * (lines + 1) + 20);
        limitLength(edit, index == 0 ? kTitleMaxLength : kAuthorMaxLength);
        (index == 0 ? title_ : authors_) = edit;
        column->addWidget(edit);
    } else {
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        auto *edit = new QLineEdit(box);
        edit->setObjectName(key);
        edit->setAccessibleName(kLabels[index]);
        edit->setMaxLength(10);
        edit->setPlaceholderText(QStringLiteral("Not set"));
        dates_[index - 2] = edit;
        row->addWidget(edit, 1);
        QToolButton *choose =
            shell::iconButton(QStringLiteral("CalendarDays"), 18, QStringLiteral("Choose date"),
                              theme.scheme.onSurfaceVariant, box);
        choose->setObjectName(key + QStringLiteral("-choose"));
        connect(choose, &QToolButton::clicked, this, [this, index] { pickDate(index); });
        dateButtons_[index - 2] = choose;
        row->addWidget(choose);
        column->addLayout(row);
    }
    QLabel *error = styled({}, 12, 400, theme.scheme.error, theme);
    error->setObjectName(key + QStringLiteral("-error"));
    error->hide();
    fieldErrors_[index] = error;
    column->addWidget(error);
    return box;
}

QString BookInformationEditor::text(int index) const
{
    if (index < 2)
        return (index == 0 ? title_ : authors_)->toPlainText();
    return dates_[index - 2]->text();
}

void BookInformationEditor::setText(int index, const QString &text)
{
    if (index < 2)
        (index == 0 ? title_ : authors_)->setPlainText(text);
    else
        dates_[index - 2]->setText(text);
}

bool BookInformationEditor::dirty() const
{
    if (coverDraft_)
        return true;
    for (int index = 0; index < kFieldCount; ++index) {
        if (text(index) != savedValues_[index])
            return true;
    }
    return false;
}

std::optional<QString> BookInformationEditor::fieldError(int index, const QString &text)
{
    if (index == 0 && text.trimmed().isEmpty())
        return QStringLiteral("Enter a title");
    if (index >= 2)
        return bookDateError(text);
    return std::nullopt;
}

bool BookInformationEditor::working() const
{
    return busy_ || controller_.mutating;
}

// A record put in place while the editor is open reaches the date fields the user has not
// touched, and becomes their saved value so the draft stays clean; typed dates are kept.
void BookInformationEditor::follow()
{
    const QJsonObject book = controller_.bookInformation.value_or(QJsonObject());
    for (int index = 2; index < kFieldCount; ++index) {
        if (text(index) != storedText(shownBook_, index))
            continue;
        setText(index, storedText(book, index));
        savedValues_[index] = storedText(book, index);
    }
    shownBook_ = book;
    showCover();
    refreshWorking();
}

void BookInformationEditor::refreshWorking()
{
    const bool off = working();
    title_->setEnabled(!off);
    authors_->setEnabled(!off);
    for (int slot = 0; slot < 2; ++slot) {
        dates_[slot]->setEnabled(!off);
        dateButtons_[slot]->setEnabled(!off);
    }
    changeCover_->setEnabled(!off);
    saveButton_->setEnabled(!off);
    saveButton_->setText(busy_ ? QStringLiteral("Saving…") : QStringLiteral("Save changes"));
    if (auto *cancel = layout_->findChild<QPushButton *>(QStringLiteral("book-information-cancel")))
        cancel->setEnabled(!off);
}

void BookInformationEditor::showCover()
{
    const QJsonValue stored = shownBook_.value(QLatin1String("coverUrl"));
    std::optional<QString> address = coverDraft_;
    if (!address && stored.isString())
        address = stored.toString();
    // Decoded again only when the picture changes, not at every notification.
    if (cover_ && address == coverShown_)
        return;
    delete cover_;
    coverShown_ = address;
    cover_ = new BookInformationCover(address, bookInformationTheme(theme_));
    coverSlot_->addWidget(cover_, 0, Qt::AlignHCenter);
}

void BookInformationEditor::showError()
{
    error_->setText(errorText_.value_or(QString()));
    error_->setVisible(errorText_.has_value());
}

void BookInformationEditor::pickDate(int index)
{
    if (QWidget *focused = focusWidget())
        focused->clearFocus();
    const QString typed = text(index).trimmed();
    controller_.pendingDate = std::nullopt;
    if (!typed.isEmpty() && !bookDateError(typed))
        controller_.pendingDate = readBookDate(typed);
    controller_.pendingDateCallback = DateCallback{this, index};
    shell::startAction(controller_, controller_.overlay(QStringLiteral("book-date")));
}

void BookInformationEditor::pickCover()
{
    if (working())
        return;
    busy_ = true;
    errorText_.reset();
    showError();
    refreshWorking();
    // Not modal to the application: the window keeps drawing while the user chooses.
    auto *dialog = new QFileDialog(this, QStringLiteral("Cover image"));
    dialog->setObjectName(QStringLiteral("book-cover-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Cover image (*.png *.jpg *.jpeg *.webp)"));
    connect(dialog, &QFileDialog::fileSelected, this, &BookInformationEditor::useCoverFile);
    connect(dialog, &QDialog::finished, this, [this] {
        busy_ = false;
        refreshWorking();
    });
    dialog->open();
}

void BookInformationEditor::useCoverFile(const QString &path)
{
    const QFileInfo info(path);
    QFile file(path);
    // The size is checked before anything is read, and the read is bounded in case it grows.
    if (!info.isFile() || info.size() > kMaxCoverInputBytes || !file.open(QIODevice::ReadOnly)) {
        errorText_ = coverError();
        showError();
        return;
    }
    const QByteArray bytes = file.read(kMaxCoverInputBytes + 1);
    try {
        coverDraft_ = bookCoverThumbnail(bytes);
        errorText_.reset();
        showCover();
    } catch (const CoverFormatError &) {
        errorText_ = coverError();
    }
    showError();
}

void BookInformationEditor::save()
{
    if (working())
        return;
    bool valid = true;
    for (int index = 0; index < kFieldCount; ++index) {
        const std::optional<QString> error = fieldError(index, text(index));
        fieldErrors_[index]->setText(error.value_or(QString()));
        fieldErrors_[index]->setVisible(error.has_value());
        valid = valid && !error;
    }
    if (!valid)
        return;
    busy_ = true;
    refreshWorking();
    const QJsonObject book = controller_.bookInformation.value_or(QJsonObject());
    const QJsonObject sent{{QStringLiteral("title"), text(0).trimmed()},
                           {QStringLiteral("author"), text(1).trimmed()},
                           {QStringLiteral("dateStarted"), dateValue(text(2))},
                           {QStringLiteral("dateCompleted"), dateValue(text(3))}};
    shell::startAction(controller_, saveDraft(this, controller_, sent, book, coverDraft_));
}

QCoro::Task<> BookInformationEditor::saveDraft(QPointer<BookInformationEditor> self,
                                               app::HalvoController &controller, QJsonObject sent,
                                               QJsonObject book, std::optional<QString> cover)
{
    const QJsonValue id = book.value(QLatin1String("id"));
    QJsonObject args = sent;
    args.insert(QStringLiteral("bookId"), id);
    if (cover)
        args.insert(QStringLiteral("cover"), *cover);
    QCoro::Task<bool> saving = controller.appMutation(QStringLiteral("app.book.edit"), args);
    const bool saved = co_await saving;
    if (!self)
        co_return;
    self->busy_ = false;
    self->errorText_ = saved ? std::nullopt : controller.lastError;
    self->showError();
    self->refreshWorking();
    if (!saved || !controller.bookInformation ||
        controller.bookInformation->value(QLatin1String("id")) != id)
        co_return;
    QJsonObject record = overlaid(
        overlaid(book, loadedBook(controller.libraryItems, id).value_or(QJsonObject())), sent);
    if (cover)
        record.insert(QStringLiteral("coverUrl"), *cover);
    controller.bookInformation = record;
    for (int index = 0; index < kFieldCount; ++index)
        self->savedValues_[index] = self->text(index);
    self->coverDraft_.reset();
    emit controller.changed();
    if (self && controller.current().topOverlay() == QLatin1String("book-edit")) {
        QCoro::Task<bool> closed = controller.back();
        co_await closed;
    }
}

void BookInformationEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeDates();
}

bool BookInformationEditor::event(QEvent *event)
{
    if (event->type() == shell::textScaleChange() && datesRow_)
        arrangeDates();
    return QWidget::event(event);
}

void BookInformationEditor::arrangeDates()
{
    // Side by side while the details column (the page less its 24-wide sides) has room and the
    // text is not scaled past 16 for 14.
    const int column = std::min(width(), BookInformationLayout::kBoundedWidth) - 48;
    const bool sideBySide = column >= 330 && !shell::scaledAbove(this, 14, 16);
    datesRow_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

} // namespace library
