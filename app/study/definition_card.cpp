#include "study/definition_card.h"

#include "ui/plain_text.h"
#include "ui/spaced_label.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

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

// The card's body text: 24 px lines at size 14, or the given line height at another size.
QLabel *bodyText(const QString &text, const shell::TessikTheme &theme, qreal size = 14,
                 qreal lineHeight = 24.0 / 14, bool italic = false)
{
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::BodyMedium);
    style.size = size;
    style.lineHeight = lineHeight;
    QLabel *label = new shell::SpacedLabel(text, style, theme);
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

void setTranslationDirection(QLabel *translation, const Definition &definition)
{
    const bool rightToLeft = isRightToLeftLanguage(textOf(definition, "translationLanguage"));
    translation->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    translation->setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop |
                              Qt::AlignAbsolute);
}

// One section of the app style's box: its label and its paragraphs.
struct AppSection
{
    QString label;
    QString key;
    QStringList paragraphs;
    bool translation = false;
};

std::vector<AppSection> appSections(const Definition &definition, bool collapsed)
{
    std::vector<AppSection> sections;
    const QString translation = textOf(definition, "translation");
    const QString english = textOf(definition, "definition");
    auto addTranslation = [&] {
        if (!translation.trimmed().isEmpty())
            sections.push_back({translationLabel(definition),
                                QStringLiteral("app-definition-translation"),
                                {translation},
                                true});
    };
    auto addEnglish = [&] {
        if (!english.isEmpty())
            sections.push_back({QStringLiteral("English definition"),
                                QStringLiteral("app-definition-definition"),
                                {english}});
    };
    // The short form leads with the English definition; the full one with the translation.
    if (collapsed) {
        addEnglish();
        addTranslation();
        return sections;
    }
    addTranslation();
    addEnglish();
    const QStringList examples = presentExamples(definition);
    if (!examples.isEmpty())
        sections.push_back(
            {examples.size() == 1 ? QStringLiteral("Example") : QStringLiteral("Examples"),
             QStringLiteral("app-definition-example"), examples});
    const QString etymology = presentEtymology(definition);
    if (!etymology.isEmpty())
        sections.push_back(
            {QStringLiteral("Etymology"), QStringLiteral("app-definition-etymology"), {etymology}});
    return sections;
}

shell::TextStyle interStyle(qreal size, int weight, std::optional<qreal> lineHeight, QColor color)
{
    shell::TextStyle style;
    style.family = shell::kInterFont;
    style.size = size;
    style.weight = weight;
    style.lineHeight = lineHeight;
    style.color = color;
    return style;
}

QColor variantOrSurface(const shell::TessikTheme &theme)
{
    return theme.scheme.onSurfaceVariant.isValid() ? theme.scheme.onSurfaceVariant
                                                   : theme.scheme.onSurface;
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

    QLabel *translation = bodyText(textOf(definition, "translation"), theme, 16, 2.0);
    translation->setObjectName(QStringLiteral("definition-card-translation"));
    setTranslationDirection(translation, definition);
    addSection(column, translationLabel(definition), {translation}, theme);

    QLabel *english = bodyText(textOf(definition, "definition"), theme);
    english->setObjectName(QStringLiteral("definition-card-definition"));
    addSection(column, QStringLiteral("English definition"), {english}, theme);

    const QStringList examples = presentExamples(definition);
    if (!examples.isEmpty()) {
        QList<QLabel *> lines;
        for (int i = 0; i < examples.size(); ++i) {
            QLabel *line = bodyText(QStringLiteral("%1. %2").arg(i + 1).arg(examples.at(i)), theme,
                                    14, 24.0 / 14, true);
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

GeneratedDefinitionCard::GeneratedDefinitionCard(const Definition &definition, AppStyle style,
                                                 const shell::TessikTheme &theme, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("generated-definition-card"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new AppDefinitionContent(definition, style, theme));
}

DefinitionSourceBadge::DefinitionSourceBadge(const shell::TessikTheme &theme, QWidget *parent)
    : QLabel(QStringLiteral("Definition"), parent)
{
    setObjectName(QStringLiteral("definition-source-badge"));
    setTextFormat(Qt::PlainText);
    // One element for assistive technology: the label alone, its text not read again.
    setAccessibleName(QStringLiteral("Definition"));
    const QColor text = theme.isDark() ? QColor(199, 234, 247) : QColor(39, 83, 108);
    const QColor fill = theme.isDark() ? QColor(48, 75, 90) : QColor(214, 230, 239);
    shell::applyTextStyle(this, interStyle(12, 600, std::nullopt, text), theme);
    setStyleSheet(QStringLiteral("#definition-source-badge{color:%1;background:%2;"
                                 "border-radius:8px;padding:6px 10px;}")
                      .arg(shell::cssColor(text), shell::cssColor(fill)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

AppDefinitionContent::AppDefinitionContent(const Definition &definition,
                                           GeneratedDefinitionCard::AppStyle style,
                                           const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("app-definition"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString partOfSpeech = textOf(definition, "partOfSpeech");
    if (style.showPartOfSpeech && !partOfSpeech.isEmpty()) {
        column->addSpacing(4);
        QLabel *label = shell::plainLabel(partOfSpeech);
        label->setObjectName(QStringLiteral("app-definition-part-of-speech"));
        label->setWordWrap(true);
        shell::applyTextStyle(label, interStyle(13, 400, std::nullopt, variantOrSurface(theme)),
                              theme);
        column->addWidget(label);
        column->addSpacing(12);
    }
    if (style.showBadge) {
        column->addWidget(new DefinitionSourceBadge(theme), 0, Qt::AlignLeft);
        column->addSpacing(12);
    }

    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("app-definition-content"));
    box->setAttribute(Qt::WA_StyledBackground);
    const QColor fill = theme.isDark() ? QColor(34, 46, 54) : QColor(238, 243, 246);
    const QColor edge = theme.isDark() ? QColor(154, 203, 224) : QColor(39, 83, 108);
    box->setStyleSheet(QStringLiteral("#app-definition-content{background:%1;"
                                      "border-left:2px solid %2;border-radius:10px;}")
                           .arg(shell::cssColor(fill), shell::cssColor(edge)));
    auto *sections = new QVBoxLayout(box);
    // Each section brings its own space above.
    sections->setContentsMargins(16, 0, 16, 16);
    sections->setSpacing(0);
    const shell::TextStyle labelStyle = interStyle(12, 600, 1.4, variantOrSurface(theme));
    for (const AppSection &section : appSections(definition, style.collapsed)) {
        sections->addSpacing(16);
        QLabel *label = shell::plainLabel(section.label);
        label->setObjectName(QStringLiteral("app-definition-label"));
        label->setWordWrap(true);
        shell::applyTextStyle(label, labelStyle, theme);
        sections->addWidget(label);
        sections->addSpacing(6);
        for (qsizetype i = 0; i < section.paragraphs.size(); ++i) {
            if (i > 0)
                sections->addSpacing(10);
            QLabel *paragraph = new shell::SpacedLabel(
                section.paragraphs.at(i),
                section.translation ? interStyle(16, 400, 1.6, theme.scheme.onSurface)
                                    : interStyle(14, 400, 1.55, theme.scheme.onSurface),
                theme);
            paragraph->setObjectName(section.key);
            if (section.translation)
                setTranslationDirection(paragraph, definition);
            sections->addWidget(paragraph);
        }
    }
    column->addWidget(box);
}

bool AppDefinitionDisclosure::opens(const Definition &definition)
{
    return !definition.value(QLatin1String("examples")).toArray().isEmpty() ||
           !presentEtymology(definition).isEmpty();
}

AppDefinitionDisclosure::AppDefinitionDisclosure(Definition definition, bool expanded,
                                                 std::function<void(bool)> onToggled,
                                                 const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , definition_(std::move(definition))
    , expanded_(expanded && opens(definition_))
    , onToggled_(std::move(onToggled))
    , theme_(theme)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    showContent();
    if (!opens(definition_))
        return;
    toggle_ = new QPushButton(this);
    toggle_->setObjectName(QStringLiteral("app-definition-toggle"));
    toggle_->setProperty(shell::kVariantProperty, QStringLiteral("text"));
    // The shared button rules set a lower minimum; a touch target needs 44.
    toggle_->setStyleSheet(QStringLiteral("min-height:44px;min-width:44px;"));
    toggle_->setText(expanded_ ? QStringLiteral("Show less")
                               : QStringLiteral("Show full definition"));
    connect(toggle_, &QPushButton::clicked, this, &AppDefinitionDisclosure::toggle);
    column->addWidget(toggle_, 0, Qt::AlignLeft);
}

void AppDefinitionDisclosure::showContent()
{
    auto *content = new GeneratedDefinitionCard(
        definition_, GeneratedDefinitionCard::AppStyle{!expanded_, true, false}, theme_, this);
    if (content_) {
        layout()->replaceWidget(content_, content);
        delete content_;
    } else {
        layout()->addWidget(content);
    }
    content_ = content;
}

void AppDefinitionDisclosure::toggle()
{
    expanded_ = !expanded_;
    showContent();
    toggle_->setText(expanded_ ? QStringLiteral("Show less")
                               : QStringLiteral("Show full definition"));
    if (onToggled_)
        onToggled_(expanded_);
}

} // namespace study
