#include "ai_band_message.h"

#include "ai_response_html.h"
#include "ai_response_tree.h"
#include "text_direction.h"

namespace ai {

namespace {

QString button(const QString &key, const QString &label, bool enabled)
{
    return QStringLiteral("<button type=\"button\" data-key=\"%1\"%2>%3</button>")
        .arg(key, enabled ? QString() : QStringLiteral(" disabled"), label);
}

QString direction(Qt::LayoutDirection direction)
{
    return direction == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

QString modelActions(const AiBandMessage &message)
{
    const QString n = QString::number(message.index);
    QString actions =
        button(QStringLiteral("ai-copy-") + n, QStringLiteral("Copy response"), true);
    if (message.copied)
        actions += QStringLiteral("<span class=\"copied\" aria-label=\"Copied\">\u2713</span>");
    if (message.offerHighlights)
        actions += button(QStringLiteral("ai-add-highlights-") + n,
                          QStringLiteral("Add as highlights"), message.highlightsEnabled);
    if (message.offerNote)
        actions += button(QStringLiteral("ai-add-note"), QStringLiteral("Add to highlight note"),
                          message.noteEnabled);
    return actions;
}

} // namespace

QString aiBandMessageHtml(const AiBandMessage &message)
{
    if (message.role == AiBandMessage::Role::User)
        return QStringLiteral("<article class=\"message user\"><h2 class=\"author\">You</h2>"
                              "<p class=\"user-text\" dir=\"%1\">%2</p></article>")
            .arg(direction(app::detectTextDirection(message.text)), message.text.toHtmlEscaped());
    const std::vector<AiNode> tree = parseAiResponse(message.text);
    return QStringLiteral("<article class=\"message model\"><h2 class=\"author\">AI</h2>"
                          "<div class=\"response\" dir=\"%1\">%2</div>"
                          "<div class=\"actions\">%3</div></article>")
        .arg(direction(aiResponseDirection(tree)), aiResponseHtml(tree), modelActions(message));
}

} // namespace ai
