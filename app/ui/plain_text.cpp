#include "ui/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace shell {

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString &text)
{
    // Tool tips have no text format of their own: they take a text as rich text when it looks
    // like markup. Such a text goes escaped into a paragraph, which shows its characters.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

} // namespace shell
