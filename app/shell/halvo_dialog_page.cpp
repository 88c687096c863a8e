#include "shell/halvo_dialog_page.h"

#include "ai/ai_chat_panel.h"
#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "library/book_information_editor.h"
#include "library/book_information_page.h"
#include "reader/book_image_viewer.h"
#include "reader/reader_contents_menu.h"
#include "reader/reader_preference_menu.h"
#include "shell/halvo_dialog_backdrop.h"
#include "shell/halvo_panel.h"
#include "study/annotation_panel.h"
#include "study/flashcard_filters.h"
#include "study/reader_highlight_window.h"
#include "ui/icon_button.h"
#include "ui/plain_text.h"
#include "ui/reader_panel_motion.h"
#include "ui/reader_panel_surface.h"
#include "ui/theme_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace shell {

namespace {

QSize windowSizeOf(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    return parent ? parent->size() : widget->size();
}

// The contents menus place their own card over a layer of their own that catches taps.
bool isContentsMenu(const QString &name)
{
    return name == QLatin1String("toc-actions") || name == QLatin1String("bookmark-actions");
}

// The source menu of a flashcard deck too, under its button.
bool isSourceMenu(const QString &name)
{
    return name == QLatin1String("flashcard-sources");
}

// The preference menus too, at the button that opened them.
bool isPreferenceMenu(const QString &name)
{
    return name.startsWith(QLatin1String("preference-"));
}

bool usesSurface(OverlayFrame frame, const QString &name)
{
    return frame != OverlayFrame::FullPage && frame != OverlayFrame::AiWindow &&
           frame != OverlayFrame::ImageViewer && !isContentsMenu(name) && !isPreferenceMenu(name) &&
           !isSourceMenu(name);
}

// Fills a widget with the theme's page colour (the full pages hide what lies below).
void paintBackground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The highlight window is a bottom sheet unless it sits in the middle of a wide window.
bool isHighlightSheet(const OverlayPresentation &p)
{
    return p.alignment & Qt::AlignBottom;
}

} // namespace

QString HalvoDialogPage::key(int index, const QString &name)
{
    return QStringLiteral("overlay-%1-%2").arg(index).arg(name);
}

HalvoDialogPage::HalvoDialogPage(app::HalvoController &controller, QString name, int index,
                                 const TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , name_(std::move(name))
    , index_(index)
    , presentation_(OverlayPresentation::of(name_, windowSizeOf(this), controller.chromeHeight))
{
    setObjectName(key(index_, name_));
    setFocusPolicy(Qt::StrongFocus);
    if (usesSurface(presentation_.frame, name_))
        frameInSurface(buildColumn(theme), theme);
    else
        whole_ = buildWholeArea(theme);
    connect(&controller_, &app::HalvoController::changed, this, &HalvoDialogPage::follow);
    follow();
    if (presentation_.autoFocus)
        setFocus(Qt::OtherFocusReason);
}

void HalvoDialogPage::back()
{
    startAction(controller_, controller_.back());
}

void HalvoDialogPage::dismiss()
{
    if (presentation_.dismissal == OverlayDismissal::DismissContents)
        startAction(controller_, controller_.dismissContents());
    else
        back();
}

void HalvoDialogPage::leave(std::function<void()> done)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (motion_)
        motion_->close(std::move(done));
    else
        done();
}

QWidget *HalvoDialogPage::buildHeader(const TessikTheme &theme)
{
    const OverlayPresentation &p = presentation_;
    const bool full = p.frame == OverlayFrame::FullWindow;
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("overlay-header"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(full ? QMargins(20, 12, 20, 16) : QMargins(24, 20, 24, 16));
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    const QColor iconColor = theme.scheme.onSurface;
    if (full) {
        auto *backButton =
            iconButton(QStringLiteral("ArrowLeft"), 18, QStringLiteral("Back"), iconColor, header);
        backButton->setObjectName(QStringLiteral("overlay-back"));
        connect(backButton, &QToolButton::clicked, this, &HalvoDialogPage::back);
        row->addWidget(backButton);
        headerButtons_.append(backButton);
    }
    title_ = plainLabel(p.title, header);
    title_->setObjectName(QStringLiteral("overlay-title"));
    title_->setWordWrap(true);
    row->addWidget(title_, 1);
    if (!full) {
        auto *closeButton =
            iconButton(QStringLiteral("X"), 18, QStringLiteral("Close"), iconColor, header);
        closeButton->setObjectName(QStringLiteral("overlay-close"));
        connect(closeButton, &QToolButton::clicked, this, &HalvoDialogPage::dismiss);
        row->addWidget(closeButton);
        headerButtons_.append(closeButton);
    }
    column->addLayout(row);
    if (p.subtitle) {
        subtitle_ = plainLabel(*p.subtitle, header);
        subtitle_->setObjectName(QStringLiteral("overlay-subtitle"));
        subtitle_->setWordWrap(true);
        column->addWidget(subtitle_);
    }
    return header;
}

void HalvoDialogPage::styleHeader(const TessikTheme &theme)
{
    const OverlayPresentation &p = presentation_;
    for (QToolButton *button : std::as_const(headerButtons_))
        recolourIconButton(button, theme.scheme.onSurface);
    if (title_) {
        TextStyle style = textStyle(theme, TextRole::TitleLarge);
        if (!p.titleStyle.family.isEmpty())
            style.family = p.titleStyle.family;
        style.size = p.titleStyle.size;
        style.weight = p.titleStyle.family.isEmpty() ? style.weight : p.titleStyle.weight;
        applyTextStyle(title_, style, theme);
    }
    if (subtitle_) {
        TextStyle muted = textStyle(theme, TextRole::BodyMedium);
        muted.color = theme.scheme.onSurfaceVariant;
        applyTextStyle(subtitle_, muted, theme);
    }
    if (error_) {
        TextStyle errorStyle = textStyle(theme, TextRole::BodyMedium);
        errorStyle.color = theme.scheme.error;
        applyTextStyle(error_, errorStyle, theme);
    }
}

void HalvoDialogPage::setTheme(const TessikTheme &theme)
{
    // The pages that fill the window keep the look they were opened in.
    if (!surface_)
        return;
    surface_->setTheme(theme, presentation_.scaffoldBackground
                                  ? std::optional<QColor>(theme.pageBackground)
                                  : std::nullopt);
    styleHeader(theme);
    if (auto *panel = qobject_cast<HalvoPanel *>(body_))
        panel->setTheme(theme);
}

QWidget *HalvoDialogPage::buildColumn(const TessikTheme &theme)
{
    const OverlayPresentation &p = presentation_;
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("overlay-panel"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (p.header) {
        layout->addWidget(buildHeader(theme));
        auto *divider = new QFrame(column);
        divider->setObjectName(QStringLiteral("overlay-divider"));
        divider->setFrameShape(QFrame::HLine);
        divider->setProperty(kDividerProperty, true);
        layout->addWidget(divider);
    }
    if (p.frame != OverlayFrame::Drawer && p.frame != OverlayFrame::HighlightWindow) {
        error_ = plainLabel({}, column);
        error_->setObjectName(QStringLiteral("overlay-error"));
        error_->setWordWrap(true);
        error_->setContentsMargins(12, 12, 12, 12);
        layout->addWidget(error_);
    }
    auto *padded = new QWidget(column);
    auto *bodyLayout = new QVBoxLayout(padded);
    bodyLayout->setContentsMargins(p.bodyPadding);
    if (p.frame == OverlayFrame::HighlightWindow) {
        // Leaving through back() meets the editor's question about unsaved changes.
        highlightWindow_ = new study::ReaderHighlightWindow(
            new study::AnnotationPanel(controller_, theme), [this] { back(); }, isHighlightSheet(p),
            theme, padded);
        body_ = highlightWindow_;
        body_->setObjectName(name_);
    } else if (p.frame == OverlayFrame::AnchoredMenu) {
        // This frame holds its own panel class, not the panel switch.
        body_ = new QWidget(padded);
        body_->setObjectName(name_);
    } else {
        body_ = new HalvoPanel(controller_, name_, theme, padded);
    }
    bodyLayout->addWidget(body_);
    layout->addWidget(padded, p.height ? 1 : 0);
    styleHeader(theme);
    if (p.frame == OverlayFrame::Drawer || p.frame == OverlayFrame::HighlightWindow) {
        // The panels of these frames are drawn in the "Inter" text theme.
        QFont font = column->font();
        font.setFamily(kInterFont);
        column->setFont(font);
    }
    return column;
}

void HalvoDialogPage::frameInSurface(QWidget *column, const TessikTheme &theme)
{
    const OverlayPresentation &p = presentation_;
    column_ = column;
    PanelSurfaceOptions options;
    options.docked = p.docked;
    options.noEdge = p.noEdge;
    options.alignment = p.alignment;
    options.shape = p.shape;
    options.insetPadding = p.margin;
    options.width = p.width;
    options.dockedLeft = p.dockedLeft;
    if (p.scaffoldBackground)
        options.background = theme.pageBackground;
    if (p.docked) {
        options.onClose = [this] {
            if (presentation_.frame == OverlayFrame::Drawer)
                back();
            else
                dismiss();
        };
    }
    QWidget *host = this;
    if (p.backdrop) {
        const bool generic =
            p.frame != OverlayFrame::Drawer && p.frame != OverlayFrame::HighlightWindow;
        backdrop_ = new HalvoDialogBackdrop(
            controller_, index_,
            [this, generic] {
                if (generic)
                    dismiss();
                else
                    back();
            },
            this);
        host = backdrop_;
    }
    surface_ = new ReaderPanelSurface(options, column, theme, host);
    if (name_ == QLatin1String("reader-tools"))
        surface_->frame()->setObjectName(QStringLiteral("reader-tools-menu"));
    if (highlightWindow_)
        highlightWindow_->setMovedWidget(surface_->frame());
    motion_ = new ReaderPanelMotion(name_, surface_);
    layoutContent();
    motion_->open();
}

QWidget *HalvoDialogPage::buildWholeArea(const TessikTheme &theme)
{
    auto *area = new QWidget(this);
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    if (isContentsMenu(name_)) {
        body_ = new reader::ReaderContentsMenu(
            controller_, name_ == QLatin1String("bookmark-actions"), theme, area);
        body_->setObjectName(name_);
        layout->addWidget(body_, 1);
        return area;
    }
    if (isSourceMenu(name_)) {
        // The menu's own layer is keyed "flashcard-source-dismiss"; the area carries the name.
        area->setObjectName(name_);
        body_ = new study::FlashcardSourceMenu(controller_, theme, area);
        layout->addWidget(body_, 1);
        return area;
    }
    if (isPreferenceMenu(name_)) {
        body_ = new reader::ReaderPreferenceMenu(
            controller_, name_.mid(QStringLiteral("preference-").size()), theme, area);
        body_->setObjectName(name_);
        layout->addWidget(body_, 1);
        return area;
    }
    if (presentation_.frame == OverlayFrame::ImageViewer) {
        area->setObjectName(QStringLiteral("book-image-viewer"));
        paintBackground(area, Qt::black);
        body_ = new BookImageViewer(
            controller_, [this] { back(); }, area);
        body_->setObjectName(name_);
        // The viewer's own keys (zoom, move) work as soon as it shows.
        setFocusProxy(body_);
        layout->addWidget(body_, 1);
        return area;
    }
    if (name_ == QLatin1String("book-info"))
        body_ = new library::BookInformationPage(controller_, theme, area);
    else if (name_ == QLatin1String("book-edit"))
        body_ = new library::BookInformationEditor(controller_, theme, area);
    else if (presentation_.frame == OverlayFrame::AiWindow)
        body_ = new ai::AiChatPanel(controller_, theme, area);
    else
        body_ = new QWidget(area);
    body_->setObjectName(name_);
    switch (presentation_.frame) {
    case OverlayFrame::AiWindow:
        area->setObjectName(QStringLiteral("ai-chat-window"));
        paintBackground(area, theme.pageBackground);
        break;
    default:
        paintBackground(area, theme.pageBackground);
        break;
    }
    layout->addWidget(body_, 1);
    return area;
}

void HalvoDialogPage::layoutContent()
{
    presentation_ = OverlayPresentation::of(name_, size(), controller_.chromeHeight);
    const OverlayPresentation &p = presentation_;
    if (whole_) {
        whole_->setGeometry(0, 0, width(), qRound(p.height.value_or(height())));
        return;
    }
    if (p.height && !p.docked)
        column_->setFixedHeight(qRound(*p.height));
    else if (!p.height)
        column_->setMaximumHeight(qRound(p.maxHeight));
    QWidget *host = backdrop_ ? static_cast<QWidget *>(backdrop_) : this;
    host->setGeometry(rect());
    if (host != this)
        surface_->setGeometry(host->rect());
    else
        surface_->setGeometry(rect());
    surface_->resizeFrame(p.width, p.margin);
    if (highlightWindow_)
        highlightWindow_->setSheet(isHighlightSheet(p));
    if (!backdrop_) {
        // Without a backdrop only the panel takes pointers; the rest reaches what lies below.
        setMask(surface_->frameGeometry(surface_->size()));
    }
}

void HalvoDialogPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

void HalvoDialogPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        back();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HalvoDialogPage::follow()
{
    if (error_) {
        error_->setText(controller_.lastError.value_or(QString()));
        error_->setVisible(controller_.lastError.has_value());
    }
}

} // namespace shell
