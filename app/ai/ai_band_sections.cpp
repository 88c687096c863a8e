#include "ai/ai_band_sections.h"

#include <QJsonValue>

#include <array>
#include <utility>

namespace ai {

namespace {

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QString paragraph(const QString &text, const QString &className, const QString &extra = {})
{
    return QStringLiteral("<p class=\"%1\"%2>%3</p>").arg(className, extra, escaped(text));
}

QString quote(const QString &text)
{
    return QStringLiteral("<div class=\"quote\" dir=\"auto\">%1</div>").arg(escaped(text));
}

QString capitalized(const QString &text)
{
    return text.isEmpty() ? text : text.front().toUpper() + text.mid(1);
}

QString passageHtml(const AiChatState &state)
{
    const QString text = state.passage();
    if (!state.isPagePassage())
        return paragraph(QStringLiteral("Selected passage"), QStringLiteral("label")) + quote(text);
    const bool wholePage =
        state.selection().value(QStringLiteral("pageRange")).toObject().isEmpty();
    QString html = wholePage
                       ? paragraph(QStringLiteral("Ask a question about the current page."),
                                   QStringLiteral("passage"))
                       : QStringLiteral("<p class=\"passage\">Ask a question about %1.</p>")
                             .arg(aiBandButtonHtml(
                                 QStringLiteral("ai-page-range"), state.pageLabel(),
                                 !state.selection().value(QStringLiteral("loading")).toBool(false),
                                 QStringLiteral("link")));
    if (text.isEmpty())
        return html;
    const bool open = state.panel().pageTextExpanded;
    const QString title = wholePage ? QStringLiteral("Current page text")
                                    : capitalized(state.pageLabel()) + QStringLiteral(" text");
    html += aiBandButtonHtml(QStringLiteral("ai-page-text"),
                             (open ? QStringLiteral("\u25BE ") : QStringLiteral("\u25B8 ")) + title,
                             true, QStringLiteral("disclosure"));
    if (open)
        html += quote(text);
    return html;
}

QString quickActionsHtml(const AiChatState &state)
{
    static const std::array<std::pair<const char *, const char *>, 6> actions{{
        {"translate", "Translate"},
        {"explain", "Explain"},
        {"summarize", "Summarize"},
        {"vocabulary", "Find vocabulary"},
        {"main-points", "3 main points"},
        {"main-questions", "3 main questions"},
    }};
    const bool enabled = state.passageUsable() && state.available();
    QString html = QStringLiteral("<div class=\"quick\">");
    for (const auto &[key, label] : actions)
        html += aiBandButtonHtml(QStringLiteral("ai-quick-") + QLatin1String(key),
                                 QLatin1String(label), enabled, QStringLiteral("link"));
    return html + QStringLiteral("</div>");
}

} // namespace

QString aiBandHeadHtml(const AiChatState &state)
{
    const QJsonObject selection = state.selection();
    const bool loading = selection.value(QStringLiteral("loading")).toBool(false);
    const bool hasError = selection.contains(QStringLiteral("error"));
    QString html = passageHtml(state);
    if (state.shownMessages().isEmpty() && !state.busy() && !state.failed())
        html += quickActionsHtml(state);
    html += paragraph(QStringLiteral("Translate and Find vocabulary use %1 from Settings \u2192 "
                                     "Translation.")
                          .arg(state.targetLanguageName()),
                      QStringLiteral("note"));
    if (loading)
        html += paragraph(QStringLiteral("Loading current page\u2026"), QStringLiteral("note"));
    if (hasError)
        html +=
            paragraph(selection.value(QStringLiteral("error")).toString(), QStringLiteral("error"));
    if (!state.passageUsable() && !loading && !hasError && state.available())
        html += paragraph(
            state.passage().trimmed().isEmpty()
                ? QStringLiteral("This page has no readable text. Select text from another page "
                                 "to ask AI.")
                : QStringLiteral("Choose text of up to 200,000 characters."),
            QStringLiteral("error"));
    if (state.ai().value(QStringLiteral("available")) == QJsonValue(false))
        html += paragraph(state.unavailableMessage(), QStringLiteral("error"),
                          QStringLiteral(" data-key=\"ai-unavailable\""));
    return html;
}

std::vector<AiBandMessage> aiBandMessages(const AiChatState &state)
{
    const QJsonArray shown = state.shownMessages();
    const QJsonArray vocabulary = state.ai().value(QStringLiteral("vocabularyResponses")).toArray();
    const bool highlightBusy = state.ai().value(QStringLiteral("highlightBusy")).toBool(false);
    const bool noteTarget =
        state.selection().contains(QStringLiteral("noteTarget")) && !state.isPagePassage();
    std::vector<AiBandMessage> messages;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QJsonObject entry = shown.at(i).toObject();
        AiBandMessage message;
        message.index = int(i);
        message.text = entry.value(QStringLiteral("text")).toString();
        message.role = entry.value(QStringLiteral("role")).toString() == QLatin1String("model")
                           ? AiBandMessage::Role::Model
                           : AiBandMessage::Role::User;
        message.copied = state.panel().copiedIndex == int(i);
        message.offerHighlights = vocabulary.contains(QJsonValue(int(i)));
        message.highlightsEnabled = !state.busy() && !highlightBusy;
        message.offerNote = noteTarget && i == shown.size() - 1;
        message.noteEnabled = !state.busy();
        messages.push_back(std::move(message));
    }
    return messages;
}

QString aiBandTailHtml(const AiChatState &state)
{
    const QJsonObject &ai = state.ai();
    QString html = QStringLiteral("<div class=\"live\" aria-live=\"polite\">");
    if (state.busy())
        html += paragraph(QStringLiteral("Waiting for AI\u2026"), QStringLiteral("status"));
    else if (state.failed())
        html += paragraph(state.failureMessage(), QStringLiteral("status"));
    for (const QString &status :
         {ai.value(QStringLiteral("highlightStatus")).toString(), state.panel().copyStatus})
        if (!status.isEmpty())
            html += paragraph(status, QStringLiteral("small"));
    html += QStringLiteral("</div>");
    if (state.contextFull())
        html += paragraph(QStringLiteral("This chat has reached its context limit. Return to "
                                         "reading and select a passage to start a new chat."),
                          QStringLiteral("error"));
    const QJsonArray all = ai.value(QStringLiteral("messages")).toArray();
    html += QStringLiteral("<div class=\"buttons\">");
    if (ai.value(QStringLiteral("highlightBusy")).toBool(false))
        html += aiBandButtonHtml(QStringLiteral("ai-cancel-highlights"),
                                 QStringLiteral("Cancel vocabulary definitions"), true);
    if (state.busy())
        html += aiBandButtonHtml(QStringLiteral("ai-cancel-request"),
                                 QStringLiteral("Cancel request"), true);
    if (!state.busy() && state.failed())
        html +=
            aiBandButtonHtml(QStringLiteral("ai-retry"), QStringLiteral("Retry with AI"),
                             state.passageUsable() && state.available() && !state.contextFull());
    if (state.failed() && !all.isEmpty() &&
        all.last().toObject().value(QStringLiteral("role")).toString() == QLatin1String("user"))
        html += aiBandButtonHtml(QStringLiteral("ai-edit"), QStringLiteral("Edit question"), true);
    return html + QStringLiteral("</div>");
}

} // namespace ai
