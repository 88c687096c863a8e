#pragma once

#include <QString>

class QLabel;
class QWidget;

// Book and user texts (titles, authors, file names, chapter titles, notes, messages that quote
// them) reach the screens through these. A label or tool tip that is left to guess takes a text
// that looks like markup as rich text: it would lay out a title such as "<h1><img src=…>" and
// load the local image it names.
namespace shell {

// A label that shows `text` exactly as it is.
QLabel *plainLabel(const QString &text = {}, QWidget *parent = nullptr);
// A tool tip that shows `text` exactly as it is.
QString plainToolTip(const QString &text);

} // namespace shell
