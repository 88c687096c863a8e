#include "ui/overlay_presentation.h"

#include "ui/tessik_theme.h"

#include <QHash>

#include <algorithm>

namespace shell {

namespace {

const QHash<QString, QString> &titles()
{
    static const QHash<QString, QString> table{
        {"book-info", "Book information"},
        {"ai", "AI"},
        {"highlights", "Highlights"},
        {"annotate", "Annotate"},
        {"toc", "Contents"},
        {"toc-bookmarks", "Contents"},
        {"search", "Search this book"},
        {"vocabulary", "Vocabulary"},
        {"flashcards", "Flashcards"},
        {"notes-book", "Choose book"},
        {"words-book", "Choose vocabulary book"},
        {"reader-tools", "Reader tools"},
        {"library-sort", "Sort books"},
        {"library-filter", "Filter books"},
        {"playback-speed", "Playback speed"},
        {"sleep-timer", "Sleep timer"},
        {"highlight-actions", "Highlight actions"},
        {"notes-page", "Go to page"},
        {"settings", "Text settings"},
        {"font", "Typeface"},
        {"font-import", "Import font"},
        {"other", "Reader settings"},
        {"audio", "Audio settings"},
        {"audio-provider", "Narration provider"},
        {"audio-gemini-model", "Gemini speech model"},
        {"audio-gemini-voice", "Voice persona"},
        {"audio-kokoro-voice", "Voice persona"},
        {"vocabulary-pack", "Vocabulary pack"},
        {"vocabulary-pack-remove", "Remove vocabulary pack"},
        {"ai-note-color", "Highlight color"},
        {"ai-vocabulary-color", "Highlight color"},
        {"ai-page-range", "Choose page range"},
        {"flashcard-page-range", "Choose page range"},
        {"account-signin", "Sign in"},
        {"account-create", "Create account"},
        {"account-reset", "Reset password"},
        {"account-delete", "Delete account"},
        {"remove-folder", "Remove book folder"},
        {"import-replacement", "Replace book"},
        {"discard-highlight", "Discard changes?"},
        {"discard-book-information", "Discard changes?"},
        {"delete-highlight", "Delete highlight"},
        {"external-link", "Open external link"},
        {"language", "Target language"},
        {"book-date", "Choose date"},
        {"book-removal-options", "Remove book"},
        {"cloud-delete", "Delete cloud copy"},
        {"remove-book", "Remove book"},
        {"delete-book-data", "Remove book and reading data"},
    };
    return table;
}

bool oneOf(const QString &name, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const char *candidate) { return name == QLatin1String(candidate); });
}

bool isContents(const QString &name)
{
    return oneOf(name, {"toc", "toc-bookmarks"});
}

OverlayFrame frameOf(const QString &name)
{
    if (oneOf(name, {"book-info", "book-edit"}))
        return OverlayFrame::FullPage;
    if (name.startsWith(QLatin1String("preference-")) ||
        oneOf(name, {"toc-actions", "bookmark-actions", "flashcard-sources"}))
        return OverlayFrame::AnchoredMenu;
    if (name == QLatin1String("ai"))
        return OverlayFrame::AiWindow;
    if (name == QLatin1String("image"))
        return OverlayFrame::ImageViewer;
    if (name == QLatin1String("highlights"))
        return OverlayFrame::Drawer;
    if (name == QLatin1String("annotate"))
        return OverlayFrame::HighlightWindow;
    if (oneOf(name, {"flashcards", "notes-book", "words-book"}))
        return OverlayFrame::FullWindow;
    if (oneOf(name, {"toc", "toc-bookmarks", "search", "vocabulary"}))
        return OverlayFrame::SidePanel;
    if (oneOf(name, {"reader-tools", "library-sort", "library-filter"}))
        return OverlayFrame::TopRightMenu;
    return OverlayFrame::Dialog;
}

std::optional<QString> subtitleOf(const QString &name)
{
    if (name == QLatin1String("settings"))
        return QStringLiteral("Adjust how the book text appears.");
    if (name == QLatin1String("audio"))
        return QStringLiteral("Choose how this book is read aloud.");
    if (name == QLatin1String("playback-speed"))
        return QStringLiteral("Fine-tune narration to your pace");
    return std::nullopt;
}

OverlayTitleStyle titleStyleOf(const QString &name, OverlayFrame frame)
{
    if (oneOf(name, {"audio", "remove-book", "delete-book-data", "delete-highlight",
                     "external-link", "playback-speed"}))
        return {QStringLiteral("Lora"), 16, 500};
    if (oneOf(name, {"notes-page", "ai-page-range"}))
        return {kInterFont, 20, 600};
    return {QString(), frame == OverlayFrame::FullWindow ? 20.0 : 24.0, 400};
}

// The frames that own a whole area of the window and need no generic column.
void presentSpecialFrame(OverlayPresentation &p, const QSize &window, qreal keyboardInset)
{
    const qreal W = window.width();
    const qreal available = std::max<qreal>(0, window.height() - keyboardInset);
    p.header = false;
    p.backdrop = false;
    p.noEdge = true;
    p.width = W;
    p.height = available;
    switch (p.frame) {
    case OverlayFrame::FullPage:
        p.opaque = true;
        break;
    case OverlayFrame::AnchoredMenu:
        p.height.reset();
        p.maxHeight = available;
        p.width = 224;
        p.noEdge = false;
        break;
    case OverlayFrame::AiWindow:
    case OverlayFrame::ImageViewer:
        break;
    case OverlayFrame::Drawer: {
        const bool narrow = OverlayPresentation::narrow(window);
        const qreal radius = narrow ? 20 : 16;
        p.backdrop = true;
        p.noEdge = false;
        p.docked = true;
        p.width = narrow ? W - 48 : 420;
        p.height = window.height();
        p.alignment = Qt::AlignRight | Qt::AlignVCenter;
        p.shape = {radius, 0, 0, radius};
        break;
    }
    case OverlayFrame::HighlightWindow: {
        const bool wide = W >= 1024;
        const bool landscape = W >= 900 && W > window.height();
        p.backdrop = true;
        p.noEdge = false;
        p.autoFocus = false;
        p.width = OverlayPresentation::narrow(window) ? W : (landscape ? 980 : 640);
        p.height = 0.75 * available;
        p.alignment = wide ? Qt::Alignment(Qt::AlignCenter) : Qt::AlignBottom | Qt::AlignHCenter;
        p.shape = wide ? PanelShape::rounded(16) : PanelShape{22, 22, 0, 0};
        break;
    }
    default:
        break;
    }
}

void presentGenericFrame(OverlayPresentation &p, const QSize &window, qreal chromeHeight,
                         qreal keyboardInset)
{
    const QString &name = p.name;
    const bool narrow = OverlayPresentation::narrow(window);
    const qreal W = window.width();
    const qreal available = std::max<qreal>(0, window.height() - keyboardInset);
    const bool full = p.frame == OverlayFrame::FullWindow;
    const bool side = p.frame == OverlayFrame::SidePanel;
    const bool menu = p.frame == OverlayFrame::TopRightMenu;

    if (full)
        p.alignment = Qt::AlignCenter;
    else if (side)
        p.alignment = (isContents(name) ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
    else if (name == QLatin1String("playback-speed"))
        p.alignment = Qt::AlignBottom | Qt::AlignHCenter;
    else if (menu)
        p.alignment = Qt::AlignTop | Qt::AlignRight;

    if (full)
        p.width = W;
    else if (side)
        p.width = narrow ? 0.75 * W : std::min<qreal>(0.75 * W, 384);
    else if (name == QLatin1String("highlight-actions"))
        p.width = 276;
    else if (menu)
        p.width = 224;
    else if (oneOf(name, {"sleep-timer", "playback-speed"}))
        p.width = 288;
    else if (name == QLatin1String("notes-page"))
        p.width = 342;

    if (full || side)
        p.height = available;
    else
        p.maxHeight = std::max<qreal>(0, available - 32);

    if (full || side)
        p.shape = PanelShape::square();
    else if (oneOf(name, {"notes-page", "ai-note-color", "ai-vocabulary-color", "ai-page-range",
                          "flashcard-page-range"}))
        p.shape = PanelShape::rounded(20);

    if (full || side)
        p.margin = {};
    else if (name == QLatin1String("reader-tools"))
        p.margin = QMargins(0, qRound(chromeHeight), 0, 0);
    else if (oneOf(name, {"library-sort", "library-filter"}))
        p.margin = QMargins(0, narrow ? 182 : 158, 20, 0);
    else if (name == QLatin1String("playback-speed"))
        p.margin = QMargins(12, 16, 12, 76);
    else
        p.margin = QMargins(16, 16, 16, 16);

    p.docked = side;
    p.noEdge = full;
    p.dockedLeft = isContents(name);
    p.scaffoldBackground = full;
    p.header = !menu && !oneOf(name, {"flashcards", "annotate", "highlight-actions"});

    if (name == QLatin1String("settings"))
        p.bodyPadding = QMargins(24, 16, 24, 6);
    else if (name == QLatin1String("highlight-actions"))
        p.bodyPadding = QMargins(12, 12, 12, 12);
    else if (oneOf(name, {"toc", "toc-bookmarks", "flashcards"}))
        p.bodyPadding = {};
    else if (menu)
        p.bodyPadding = QMargins(6, 6, 6, 6);
    else
        p.bodyPadding = QMargins(24, 24, 24, 24);

    p.autoFocus = !oneOf(name, {"search", "flashcards", "notes-page"});
}

} // namespace

QString overlayTitle(const QString &name)
{
    return titles().value(name, name);
}

OverlayPresentation OverlayPresentation::of(const QString &name, const QSize &window,
                                            qreal chromeHeight, qreal keyboardInset)
{
    OverlayPresentation p;
    p.name = name;
    p.title = overlayTitle(name);
    p.subtitle = subtitleOf(name);
    p.frame = frameOf(name);
    p.titleStyle = titleStyleOf(name, p.frame);
    if (isContents(name))
        p.dismissal = OverlayDismissal::DismissContents;
    switch (p.frame) {
    case OverlayFrame::FullWindow:
    case OverlayFrame::SidePanel:
    case OverlayFrame::TopRightMenu:
    case OverlayFrame::Dialog:
        presentGenericFrame(p, window, chromeHeight, keyboardInset);
        break;
    default:
        presentSpecialFrame(p, window, keyboardInset);
        break;
    }
    return p;
}

bool countsForDimming(const QStringList &overlays, int index)
{
    const QString &name = overlays.at(index);
    if (name.startsWith(QLatin1String("preference-")) ||
        oneOf(name, {"ai", "flashcards", "notes-book", "words-book", "reader-tools", "library-sort",
                     "library-filter", "playback-speed", "toc-actions", "bookmark-actions",
                     "flashcard-sources"}))
        return false;
    return !(name == QLatin1String("toc-bookmarks") &&
             overlays.mid(0, index).contains(QStringLiteral("toc")));
}

std::optional<int> dimmingIndex(const QStringList &overlays)
{
    for (int i = static_cast<int>(overlays.size()) - 1; i >= 0; --i) {
        if (countsForDimming(overlays, i))
            return i;
    }
    return std::nullopt;
}

} // namespace shell
