#include "core/bidi_text.h"

namespace app {

namespace {

constexpr char16_t kFirstStrongIsolate = u'\u2068';
constexpr char16_t kPopDirectionalIsolate = u'\u2069';

} // namespace

bool isBidiControl(char16_t character)
{
    return (character >= u'\u202A' && character <= u'\u202E') ||
           (character >= u'\u2066' && character <= u'\u2069');
}

QString withoutBidiControls(QString text)
{
    text.removeIf([](QChar character) { return isBidiControl(character.unicode()); });
    return text;
}

QString isolated(const QString &text)
{
    QString inside = withoutBidiControls(text);
    inside.prepend(QChar(kFirstStrongIsolate));
    inside.append(QChar(kPopDirectionalIsolate));
    return inside;
}

} // namespace app
