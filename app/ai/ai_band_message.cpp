#include "ai/ai_band_message.h"

#include "ai/ai_response_html.h"
#include "ai/ai_response_tree.h"
#include "core/text_direction.h"

#include <iterator>

namespace ai {

namespace {

QString direction(Qt::LayoutDirection direction)
{
    return direction == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

} // namespace

QString aiBandButtonHtml(const QString &key, const QString &label, bool enabled,
                         const QString &className)
{
    return QStringLiteral("<button type=\"button\" class=\"%1\" data-key=\"%2\"%3>%4</button>")
        .arg(className.toHtmlEscaped(), key.toHtmlEscaped(),
             enabled ? QString() : QStringLiteral(" disabled"), label.toHtmlEscaped());
}

QString aiBandActionsHtml(const AiBandMessage &message)
{
    if (message.role == AiBandMessage::Role::User)
        return {};
    const QString n = QString::number(message.index);
    QString actions =
        aiBandButtonHtml(QStringLiteral("ai-copy-") + n, QStringLiteral("Copy response"), true);
    if (message.copied)
        actions += QStringLiteral("<span class=\"copied\" aria-label=\"Copied\">\u2713</span>");
    if (message.offerHighlights)
        actions += aiBandButtonHtml(QStringLiteral("ai-add-highlights-") + n,
                                    QStringLiteral("Add as highlights"), message.highlightsEnabled);
    if (message.offerNote)
        actions += aiBandButtonHtml(QStringLiteral("ai-add-note"),
                                    QStringLiteral("Add to highlight note"), message.noteEnabled);
    return actions;
}

AiBandMessageMarkup aiBandMessageMarkup(const AiBandMessage &message)
{
    if (message.role == AiBandMessage::Role::User)
        return {QStringLiteral("<article class=\"message user\" data-index=\"%1\">"
                               "<h2 class=\"author\">You</h2>"
                               "<p class=\"user-text\" dir=\"%2\">%3</p></article>")
                    .arg(QString::number(message.index),
                         direction(app::detectTextDirection(message.text)),
                         message.text.toHtmlEscaped()),
                {}};
    const std::vector<AiNode> tree = parseAiResponse(message.text);
    std::vector<QString> pieces = aiResponsePieces(tree);
    AiBandMessageMarkup markup;
    markup.html = QStringLiteral("<article class=\"message model\" data-index=\"%1\">"
                                 "<h2 class=\"author\">AI</h2>"
                                 "<div class=\"response\" dir=\"%2\">%3</div>"
                                 "<div class=\"actions\">%4</div></article>")
                      .arg(QString::number(message.index), direction(aiResponseDirection(tree)),
                           pieces.front(), aiBandActionsHtml(message));
    markup.earlier.assign(std::make_move_iterator(pieces.begin() + 1),
                          std::make_move_iterator(pieces.end()));
    return markup;
}

} // namespace ai
