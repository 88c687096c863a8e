#pragma once

#include "ui/tessik_theme.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace app {
class HalvoController;
}

namespace ai {
class AiSettings;
}

namespace shell {

class BookFolders;
class LiveRegion;

// The page of the "app-settings" tab: the app's look, the translation language, what each
// highlight colour does, and reader backups. It keeps no state: every change goes to the
// controller, and the page is drawn afresh from the settings the runtime last returned.
class AppSettingsView : public QWidget
{
    Q_OBJECT

public:
    AppSettingsView(app::HalvoController &controller, const TessikTheme &theme,
                    QWidget *parent = nullptr);

    // The name of the chosen translation language; "Spanish" when the list has no entry for it.
    static QString translationLanguageName(const QJsonObject &settings);
    // The colours map after switching `key` ("vocabulary" or "match") of `category`: a colour
    // that no longer feeds the vocabulary highlights no matches either.
    static QJsonObject switchedColors(const QJsonObject &colors, const QString &category,
                                      const QString &key, bool value);

    void setTheme(const TessikTheme &theme);
    int scrollPosition() const;
    // Scrolls to `position` as soon as the page is laid out tall enough for it.
    void restoreScrollPosition(int position);

private:
    void scheduleRebuild();
    void rebuild();
    QWidget *content(bool narrow);
    QWidget *section(const QString &title, const QString &description, bool narrow);
    QWidget *appearance();
    // The linked folders where they can be chosen, else a placeholder saying so.
    QWidget *folders();
    QWidget *translation();
    // Made when the page first shows the section, in an account workspace; kept as the folders.
    QWidget *aiSettings();
    QWidget *colors(bool narrow);
    QWidget *colorCard(const QString &category, const QString &key, const QColor &color);
    QWidget *backups();
    QWidget *card(const QString &key);
    void save(const QJsonObject &settings);
    void fitColumn();
    void applyPendingScroll();

    app::HalvoController &controller_;
    TessikTheme theme_;
    // Made when the page first shows the section; lives as long as the page.
    BookFolders *bookFolders_ = nullptr;
    QPointer<ai::AiSettings> aiSettings_;
    QScrollArea *scroll_;
    QPointer<QWidget> column_;
    bool rebuildQueued_ = false;
    std::optional<int> pendingScroll_;
    // Screen readers hear each new backup message once; a redraw does not repeat it.
    LiveRegion *backupAnnouncer_;
    int lastWidth_ = -1;

protected:
    void resizeEvent(QResizeEvent *event) override;
};

} // namespace shell
