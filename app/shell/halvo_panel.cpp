#include "shell/halvo_panel.h"

#include "account/account_delete_panel.h"
#include "account/account_form.h"
#include "account/password_reset_panel.h"
#include "ai/ai_reader_panels.h"
#include "core/halvo_controller.h"
#include "library/remove_folder_panel.h"
#include "reader/audio_choice_panel.h"
#include "reader/audio_settings_panel.h"
#include "reader/external_link_panel.h"
#include "reader/playback_speed_panel.h"
#include "reader/reader_contents.h"
#include "reader/reader_font_import_panel.h"
#include "reader/reader_options_panel.h"
#include "reader/reader_text_settings.h"
#include "reader/reader_tools_menu.h"
#include "reader/reader_typeface_list.h"
#include "reader/search_panel.h"
#include "reader/sleep_timer_panel.h"
#include "shell/app_dialog_panel.h"
#include "shell/discard_changes_panel.h"
#include "study/delete_highlight_panel.h"
#include "study/flashcard_filters.h"
#include "study/highlight_actions_panel.h"
#include "study/highlights_pagination.h"
#include "study/highlights_panel.h"
#include "study/vocabulary_pack_panels.h"
#include "study/vocabulary_window.h"
#include "ui/controller_panel.h"

#include <QVBoxLayout>

namespace shell {

namespace {

bool isContents(const QString &name)
{
    return name == QLatin1String("toc") || name == QLatin1String("toc-bookmarks");
}

} // namespace

HalvoPanel::HalvoPanel(app::HalvoController &controller, QString name, const TessikTheme &theme,
                       QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , name_(std::move(name))
{
    setObjectName(name_);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = makeContent(theme);
    if (content_)
        layout->addWidget(content_);
    if (contents_)
        connect(&controller_, &app::HalvoController::changed, this, &HalvoPanel::follow);
}

QWidget *HalvoPanel::makeContent(const TessikTheme &theme)
{
    if (isContents(name_)) {
        const QStringList overlays = controller_.current().overlays;
        contents_ =
            new reader::ReaderContents(controller_,
                                       name_ == QLatin1String("toc-bookmarks") ||
                                           overlays.contains(QStringLiteral("toc-bookmarks")),
                                       theme);
        return contents_;
    }
    if (name_ == QLatin1String("reader-tools"))
        return new ReaderToolsMenu(controller_, theme);
    if (name_ == QLatin1String("search"))
        return new reader::SearchPanel(controller_, theme);
    if (name_ == QLatin1String("settings"))
        return new reader::ReaderTextSettings(controller_, theme);
    if (name_ == QLatin1String("font"))
        return new reader::ReaderTypefaceList(controller_, theme);
    if (name_ == QLatin1String("font-import"))
        return new reader::ReaderFontImportPanel(controller_, theme);
    if (name_ == QLatin1String("other"))
        return new ReaderOptionsPanel(controller_, theme);
    if (name_ == QLatin1String("highlights"))
        return new study::HighlightsPanel(controller_, theme);
    if (name_ == QLatin1String("highlight-actions"))
        return new HighlightActionsPanel(controller_, theme);
    if (name_ == QLatin1String("discard-highlight") ||
        name_ == QLatin1String("discard-book-information"))
        return new DiscardChangesPanel(controller_, name_, theme);
    if (name_ == QLatin1String("delete-highlight"))
        return new DeleteHighlightPanel(controller_, theme);
    if (name_ == QLatin1String("remove-folder"))
        return new RemoveFolderPanel(controller_, theme);
    if (name_ == QLatin1String("import-replacement"))
        return new ImportReplacementPanel(controller_, theme);
    if (name_ == QLatin1String("external-link"))
        return new ExternalLinkPanel(controller_, theme);
    if (name_ == QLatin1String("audio"))
        return new reader::AudioSettingsPanel(controller_, theme);
    if (name_.startsWith(QLatin1String("audio-")))
        return new reader::AudioChoicePanel(controller_, name_.mid(6), theme);
    if (name_ == QLatin1String("playback-speed"))
        return new PlaybackSpeedPanel(controller_, theme);
    if (name_ == QLatin1String("sleep-timer"))
        return new SleepTimerPanel(controller_, theme);
    if (name_ == QLatin1String("notes-page"))
        return new study::HighlightsPageDialog(controller_, theme);
    if (name_ == QLatin1String("flashcard-page-range"))
        return new study::FlashcardPageRangePanel(controller_, theme);
    if (name_ == QLatin1String("ai-page-range"))
        return new ai::AiPageRangePanel(controller_, theme);
    if (name_ == QLatin1String("ai-vocabulary-color") || name_ == QLatin1String("ai-note-color"))
        return new ai::AiNoteColorPanel(controller_, name_ == QLatin1String("ai-vocabulary-color"),
                                        theme);
    if (name_ == QLatin1String("vocabulary"))
        return new study::ReaderVocabularyWindow(controller_, theme);
    if (name_ == QLatin1String("vocabulary-pack"))
        return new study::VocabularyPackPanel(controller_, theme);
    if (name_ == QLatin1String("vocabulary-pack-remove"))
        return new study::VocabularyPackRemovePanel(controller_, theme);
    if (name_ == QLatin1String("account-signin") || name_ == QLatin1String("account-create"))
        return new app::account::AccountPanel(controller_, name_ == QLatin1String("account-create"),
                                              theme);
    if (name_ == QLatin1String("account-reset"))
        return new app::account::PasswordResetPanel(controller_, theme);
    if (name_ == QLatin1String("account-delete"))
        return new app::account::AccountDeletePanel(controller_, theme);
    // Every other name is the generic dialog panel's, which leaves the names it does not know
    // empty.
    return AppDialogPanel::create(controller_, name_, theme);
}

void HalvoPanel::setTheme(const TessikTheme &theme)
{
    if (auto *themed = qobject_cast<ThemedPanel *>(content_))
        themed->setTheme(theme);
}

// The contents panel shows the tab its overlays ask for while they are shown; while the page
// leaves it keeps the tab it had.
void HalvoPanel::follow()
{
    if (!contents_ || controller_.locations.isEmpty())
        return;
    const QStringList overlays = controller_.current().overlays;
    if (!overlays.contains(QStringLiteral("toc")) &&
        !overlays.contains(QStringLiteral("toc-bookmarks")))
        return;
    contents_->setShowingBookmarks(name_ == QLatin1String("toc-bookmarks") ||
                                   overlays.contains(QStringLiteral("toc-bookmarks")));
}

} // namespace shell
