#pragma once

#include <QScrollArea>

#include <functional>

class QPushButton;

namespace shell {
struct TessikTheme;
}

namespace library {

class BookshelfPicture;

// The body of the library page while the whole library is empty: a bookshelf, a greeting and
// the ways to add the first books.
class LibraryWelcome : public QScrollArea
{
    Q_OBJECT

public:
    using Action = std::function<void()>;

    // An absent action leaves its button out; `busy` disables both and says "Please wait…".
    LibraryWelcome(Action onImport, Action onAddFolder, bool busy, const shell::TessikTheme &theme,
                   QWidget *parent = nullptr);

    static int topPadding(qreal availableHeight);

    QPushButton *importButton() const { return import_; }
    QPushButton *folderButton() const { return folder_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *content_;
    BookshelfPicture *picture_;
    QPushButton *import_ = nullptr;
    QPushButton *folder_ = nullptr;
};

} // namespace library
