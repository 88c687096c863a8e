#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace channels {

inline const QString kFilePanelsPlugin = QStringLiteral("file_panels");
inline const QString kSecureKeyStorePlugin = QStringLiteral("secure_key_store");
inline const QString kWebViewHostPlugin = QStringLiteral("web_view_host");

// Open and save panels shown as window-modal sheets; answers arrive on the main thread.
class FilePanels : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // The chosen path, or nothing when the user cancelled.
    using Answer = std::function<void(std::optional<QString>)>;

    virtual void openFile(const QString &title, const QStringList &nameFilters, Answer answer) = 0;
    virtual void saveFile(const QString &title, const QString &suggestedName,
                          const QStringList &nameFilters, Answer answer) = 0;
    // A folder; panels that offer no folder choice answer as if the user cancelled.
    virtual void openFolder(const QString &, Answer answer) { answer(std::nullopt); }
};

// Secrets kept in the system's secure store; never written anywhere in the clear.
class SecureKeyStore : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    enum class Status { Ok, NotFound, Unavailable };
    using ReadAnswer = std::function<void(Status, QString)>;
    using Answer = std::function<void(Status)>;

    virtual void read(const QString &service, const QString &key, ReadAnswer answer) = 0;
    virtual void write(const QString &service, const QString &key, const QString &secret,
                       Answer answer) = 0;
    virtual void remove(const QString &service, const QString &key, Answer answer) = 0;
};

// Where the code library places its web views: the window's content area.
class WebViewHost : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual QWidget *hostWidget() const = 0;
};

} // namespace channels
