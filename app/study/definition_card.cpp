#include "definition_card.h"

#include "plain_text.h"
#include "theme_style.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QVBoxLayout>

namespace study {

namespace {

QString textOf(const Definition &definition, const char *key)
{
    return definition.value(QLatin1String(key)).toString();
}

QLabel *sectionLabel(const QString &text, const shell::TessikTheme &theme)
{
    QLabel *label = shell::plainLabel(text.toUpper());
    label->setWordWrap(true);
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::LabelSmall);
    style.size = 10;
    style.weight = 700;
    style.letterSpacing = 1.4;
    style.color = theme.scheme.onSurfaceVariant.isValid() ? theme.scheme.onSurfaceVariant
                                                          : theme.scheme.onSurface;
    shell::applyTextStyle(label, style, theme);
    return label;
}

void setItalic(QWidget *widget, bool italic)
{
    QFont font = widget->font();
    font.setItalic(italic);
    widget->setFont(font);
}

QLabel *bodyText(const QString &text, const shell::TessikTheme &theme, qreal size = 14,
                 bool italic = false)
{
    QLabel *label = shell::plainLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::BodyMedium);
    style.size = size;
    shell::applyTextStyle(label, style, theme);
    setItalic(label, italic);
    return label;
}

void addSection(QVBoxLayout *column, const QString &label, const QList<QLabel *> &contents,
                const shell::TessikTheme &theme)
{
    column->addSpacing(16);
    column->addWidget(sectionLabel(label, theme));
    column->addSpacing(4);
    for (int i = 0; i < contents.size(); ++i) {
        column->addWidget(contents.at(i));
        if (i + 1 < contents.size())
            column->addSpacing(8);
    }
}

} // namespace

bool isRightToLeftLanguage(const QString &code)
{
    return code == QLatin1String("fa") || code == QLatin1String("ar") ||
           code == QLatin1String("he") || code == QLatin1String("ur");
}

QString translationLabel(const Definition &definition)
{
    const QJsonValue name = definition.value(QLatin1String("translationLanguageName"));
    return (name.isString() ? name.toString() : QStringLiteral("Target language")) +
           QStringLiteral(" translation");
}

QStringList presentExamples(const Definition &definition)
{
    QStringList present;
    for (const QJsonValue &example : definition.value(QLatin1String("examples")).toArray()) {
        if (example.isString() && !example.toString().trimmed().isEmpty())
            present.append(example.toString());
    }
    return present;
}

QString presentEtymology(const Definition &definition)
{
    const QString etymology = textOf(definition, "etymology");
    return etymology.trimmed().isEmpty() ? QString() : etymology;
}

GeneratedDefinitionCard::GeneratedDefinitionCard(const Definition &definition, QWidget *action,
                                                 bool compact, const shell::TessikTheme &theme,
                                                 QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("generated-definition-card"));
    setAttribute(Qt::WA_StyledBackground);
    QColor fill = theme.scheme.primary;
    fill.setAlphaF(0.05);
    QColor border = theme.scheme.primary;
    border.setAlphaF(0.2);
    setStyleSheet(QStringLiteral("QFrame#generated-definition-card { background: %1; "
                                 "border: 1px solid %2; border-radius: %3px; }")
                      .arg(shell::cssColor(compact ? theme.scheme.surface : fill),
                           shell::cssColor(compact ? theme.dividerColor : border))
                      .arg(compact ? 12 : 16));
    auto *column = new QVBoxLayout(this);
    const int padding = compact ? 14 : 20;
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(0);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(12);
    QLabel *title = shell::plainLabel(QStringLiteral("Definition"));
    title->setObjectName(QStringLiteral("definition-card-title"));
    shell::TextStyle titleStyle = shell::textStyle(theme, shell::TextRole::LabelSmall);
    titleStyle.size = compact ? 13 : 10;
    titleStyle.weight = 700;
    titleStyle.letterSpacing = 0;
    titleStyle.color = theme.scheme.primary;
    shell::applyTextStyle(title, titleStyle, theme);
    heading->addWidget(title);
    QLabel *partOfSpeech = shell::plainLabel(textOf(definition, "partOfSpeech"));
    partOfSpeech->setObjectName(QStringLiteral("definition-card-part-of-speech"));
    shell::applyTextStyle(partOfSpeech, shell::TextRole::BodySmall, theme);
    setItalic(partOfSpeech, true);
    heading->addWidget(partOfSpeech, 1);
    column->addLayout(heading);
    if (action) {
        auto *actionRow = new QHBoxLayout;
        actionRow->addStretch(1);
        actionRow->addWidget(action);
        column->addLayout(actionRow);
    }

    QLabel *translation = bodyText(textOf(definition, "translation"), theme, 16);
    translation->setObjectName(QStringLiteral("definition-card-translation"));
    const bool rightToLeft = isRightToLeftLanguage(textOf(definition, "translationLanguage"));
    translation->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    translation->setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop |
                              Qt::AlignAbsolute);
    addSection(column, translationLabel(definition), {translation}, theme);

    QLabel *english = bodyText(textOf(definition, "definition"), theme);
    english->setObjectName(QStringLiteral("definition-card-definition"));
    addSection(column, QStringLiteral("English definition"), {english}, theme);

    const QStringList examples = presentExamples(definition);
    if (!examples.isEmpty()) {
        QList<QLabel *> lines;
        for (int i = 0; i < examples.size(); ++i) {
            QLabel *line =
                bodyText(QStringLiteral("%1. %2").arg(i + 1).arg(examples.at(i)), theme, 14, true);
            line->setObjectName(QStringLiteral("definition-card-example"));
            lines.append(line);
        }
        addSection(column, QStringLiteral("Examples"), lines, theme);
    }
    const QString etymology = presentEtymology(definition);
    if (!etymology.isEmpty()) {
        QLabel *origin = bodyText(etymology, theme);
        origin->setObjectName(QStringLiteral("definition-card-etymology"));
        addSection(column, QStringLiteral("Etymology"), {origin}, theme);
    }
}

} // namespace study
