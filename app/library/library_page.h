#pragma once

#include "ui/page_controls.h"
#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace app {
class HalvoController;
}
namespace shell {
class AppScrollableHeader;
class OpeningRing;
class SearchInput;
class TessikLogo;
} // namespace shell

namespace library {

class LibraryControls;
class LibraryPull;

// The page of the home shell's Library tab: one page of the user's books as a grid or a list,
// with search, sort, filter, import and page controls, or the welcome of an empty library. It
// keeps no state of its own: it reads the controller's members, calls its operations and shows
// them again whenever the controller notifies.
class LibraryPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr qint64 kPageSize = 60;

    enum class Body { Welcome, Books, NoMatches };

    LibraryPage(app::HalvoController &controller, QWidget *parent = nullptr);

    // What the body shows for the controller's current library state.
    static Body bodyFor(const app::HalvoController &controller);
    // Whether a library of `total` matching books needs page controls.
    static bool paged(const QJsonObject &libraryPage);

    Body body() const { return shownBody_; }
    QPushButton *importButton() const { return import_; }
    shell::SearchInput *searchInput() const { return search_; }
    LibraryControls *controls() const { return controls_; }
    shell::PageControls *pageControls() const { return pageControls_; }
    const shell::TessikTheme &theme() const { return theme_; }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    QWidget *buildHeader();
    void buildImportButton(QWidget *parent);
    void refresh();
    void refreshHeader();
    void refreshBody();
    void refreshPageControls();
    void applyWidthClass();
    QWidget *makeBody(Body body);
    void start(QCoro::Task<> task);
    void pullToRefresh();
    void placePullRing();

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    QVBoxLayout *column_ = nullptr;
    shell::AppScrollableHeader *header_ = nullptr;
    QWidget *headerBox_ = nullptr;
    shell::TessikLogo *logo_ = nullptr;
    QLabel *title_ = nullptr;
    QPushButton *import_ = nullptr;
    QLabel *importLabel_ = nullptr;
    QWidget *importIcon_ = nullptr;
    QWidget *importSpinner_ = nullptr;
    QWidget *searchRow_ = nullptr;
    QBoxLayout *searchLayout_ = nullptr;
    QWidget *searchBox_ = nullptr;
    shell::SearchInput *search_ = nullptr;
    LibraryControls *controls_ = nullptr;
    QPointer<QWidget> body_;
    QPointer<shell::PageControls> pageControls_;

    Body shownBody_ = Body::NoMatches;
    QJsonObject shownPage_;
    bool shownGrid_ = true;
    bool shownBusy_ = false;
    qreal shownMargin_ = -1;
    bool bodyBuilt_ = false;
    QJsonObject shownPagerPage_;
    LibraryPull *pull_ = nullptr;
    shell::OpeningRing *pullRing_ = nullptr;
    bool pulling_ = false;
};

} // namespace library
