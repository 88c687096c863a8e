#pragma once

#include "app_activity.h"
#include "await_task.h"
#include "core/reader_bridge.h"
#include "messenger.h"
#include "native_harness.h"
#include "platform/webview/native_reader_transport.h"
#include "platform_plugins.h"
#include "reader_native_bridge.h"
#include "shell/app_entry.h"
#include "shell/reader_app.h"

#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>

namespace e2e {

constexpr int kPageMs = 60000;

// Points HOME and the XDG folders at a fresh temporary folder for the life of the object.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        for (const auto &[name, sub] : kVariables) {
            saved_.append({name, qgetenv(name)});
            qputenv(name, (dir_.path() + sub).toUtf8());
        }
    }
    ~TemporaryHome()
    {
        for (const auto &[name, value] : saved_)
            qputenv(name, value);
    }
    QString path() const { return dir_.path(); }

private:
    static constexpr std::pair<const char *, const char *> kVariables[] = {
        {"HOME", ""},
        {"XDG_DATA_HOME", "/data"},
        {"XDG_CACHE_HOME", "/cache"},
        {"XDG_CONFIG_HOME", "/config"}};
    QTemporaryDir dir_;
    QList<std::pair<const char *, QByteArray>> saved_;
};

// Panels answered by the test: each open or folder panel takes the next queued path of
// `choices`, each save panel the next of `saveChoices`, as if the user chose it; with nothing
// queued the user cancels.
class AnsweredPanels : public channels::FilePanels
{
public:
    std::deque<QString> choices;
    std::deque<QString> saveChoices;
    QStringList filters;

    void openFile(const QString &, const QStringList &nameFilters, Answer answer) override
    {
        filters = nameFilters;
        std::optional<QString> choice;
        if (!choices.empty()) {
            choice = choices.front();
            choices.pop_front();
        }
        // A real panel answers in a later turn of the event loop.
        QMetaObject::invokeMethod(
            this, [answer = std::move(answer), choice] { answer(choice); }, Qt::QueuedConnection);
    }
    void openFolder(const QString &, Answer answer) override
    {
        std::optional<QString> choice;
        if (!choices.empty()) {
            choice = choices.front();
            choices.pop_front();
        }
        QMetaObject::invokeMethod(
            this, [answer = std::move(answer), choice] { answer(choice); }, Qt::QueuedConnection);
    }
    void saveFile(const QString &, const QString &, const QStringList &, Answer answer) override
    {
        std::optional<QString> choice;
        if (!saveChoices.empty()) {
            choice = saveChoices.front();
            saveChoices.pop_front();
        }
        QMetaObject::invokeMethod(
            this, [answer = std::move(answer), choice] { answer(choice); }, Qt::QueuedConnection);
    }
};

// The page host with the runtime's own assets and the executable's native bridge in the same
// process on the same messenger; the reader protocol endpoint goes on top. The tests and the
// benchmarks start the page the same way.
class ReaderPageHost
{
public:
    ReaderPageHost()
    {
        activity.setState(Qt::ApplicationActive);
        native = std::make_unique<ReaderNativeBridge>(
            messenger, &window, &panels,
            ReaderNativeBridge::Hosts{std::make_shared<nativetest::FakeKeys>(), nativetest::noBus(),
                                      &activity});
    }

    app::ReaderTransportSetup setup()
    {
        app::ReaderTransportSetup s;
        s.messenger = &messenger;
        s.port = 0;
        s.applicationSupport = home.path() + "/support";
        s.library = home.path() + "/library";
        app::FontPickerPanels fontPanels;
        fontPanels.openFonts = [this](app::FontPickerPanels::FilesAnswer answer) {
            QStringList chosen;
            if (!fontChoices.empty()) {
                chosen = fontChoices.front();
                fontChoices.pop_front();
            }
            answer(chosen);
        };
        fontPanels.chooseFolder = [](app::FontPickerPanels::FolderAnswer answer) { answer({}); };
        s.fontPanels = fontPanels;
        return s;
    }

    // Starts the page host, shows its view and records every event the runtime sends.
    std::unique_ptr<app::ReaderBridge> startPage()
    {
        auto transport = testsupport::awaitTask(app::createReaderTransport(setup()), kPageMs);
        QObject::connect(transport.get(), &app::ReaderTransport::message,
                         [this](const QJsonValue &value) {
                             if (value.toObject().value("kind") == "event")
                                 events.append(value.toObject());
                         });
        transport->view()->resize(800, 600);
        transport->view()->show();
        return std::make_unique<app::ReaderBridge>(transport.release());
    }

    // Disposes a bridge startPage gave, from a destructor: a page left busy by a run that failed
    // may not answer its close, which is told here rather than thrown out of the destructor
    // (that would end the program before the run's own failure is reported).
    static void closePage(app::ReaderBridge &bridge, int waitMs)
    {
        try {
            testsupport::awaitTask(bridge.dispose(), waitMs);
        } catch (const std::exception &failure) {
            std::fprintf(stderr, "the reader page did not close: %s\n", failure.what());
        }
    }

    // The application core over a new page in `frame`, as the executable starts it.
    app::HalvoController *startApp(QWidget *frame)
    {
        auto createTransport = [this]() -> QCoro::Task<app::ReaderTransport *> {
            QCoro::Task<std::unique_ptr<app::NativeReaderTransport>> starting =
                app::createReaderTransport(setup());
            std::unique_ptr<app::NativeReaderTransport> transport = co_await starting;
            co_return transport.release();
        };
        return testsupport::awaitTask(
            app::startReaderApp(frame, createTransport, app::mountRootView), kPageMs);
    }

    TemporaryHome home;
    // The font files the next open panels answer with; with nothing queued the user cancels.
    std::deque<QStringList> fontChoices;
    channels::Messenger messenger;
    QWidget window;
    AppActivity activity;
    AnsweredPanels panels;
    std::unique_ptr<ReaderNativeBridge> native;
    QList<QJsonObject> events;
};

} // namespace e2e
