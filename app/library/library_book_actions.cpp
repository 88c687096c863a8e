#include "library/library_book_actions.h"

#include "core/bidi_text.h"
#include "ui/plain_text.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_theme.h"

#include <QToolButton>

namespace library {

QToolButton *bookInfoButton(const QString &icon, const QJsonObject &book,
                            const LibraryBookActions &actions, const shell::TessikTheme &theme,
                            QWidget *parent)
{
    auto *button = new QToolButton(parent);
    const QString label = QStringLiteral("Book information: ") +
                          app::isolated(book.value(QLatin1String("title")).toString());
    button->setObjectName(QStringLiteral("library-book-info-") +
                          book.value(QLatin1String("id")).toString());
    button->setToolTip(shell::plainToolTip(label));
    button->setAccessibleName(label);
    button->setIcon(QIcon(shell::TessikIcon::pixmap(icon, 20, theme.scheme.onSurfaceVariant, 2.0)));
    button->setIconSize(QSize(20, 20));
    button->setMinimumSize(44, 44);
    QObject::connect(button, &QToolButton::clicked, button,
                     [info = actions.info, book] { info(book); });
    return button;
}

} // namespace library
