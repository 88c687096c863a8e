#pragma once

#include "controller_fixture.h"
#include "shell/halvo_app.h"
#include "shell/halvo_router.h"

#include <QStringList>

#include <memory>

namespace testsupport {

// The application view mounted over a controller on the fake page, at a given window size.
class ScreensTest : public ControllerTest
{
protected:
    explicit ScreensTest(app::HalvoControllerOptions options = {})
        : ControllerTest(std::move(options))
    {
        // What the controller tells the page when overlays close.
        for (const char *type :
             {"ai.close", "search.cancel", "audio.interruption", "import.cancelReplacement",
              "selection.clear", "annotation.editor.open", "audio.settings.get"})
            transport->respond(type, QJsonValue());
    }

    void mount(QSize size = {1300, 800}, reader::ReaderHostAdapters adapters = {})
    {
        app = std::make_unique<shell::HalvoApp>(*controller, nullptr, std::move(adapters));
        app->resize(size);
        app->show();
        drainEvents();
    }

    // Pushes a copy of the current entry that shows exactly these overlays.
    void showOverlays(const QStringList &overlays)
    {
        app::HalvoLocation entry = controller->current();
        entry.overlays = overlays;
        controller->_push(entry);
        drainEvents();
    }

    // Opens a book whose reader state (open and state.get replies) is `state`.
    void openReading(const QString &id, const QJsonObject &state)
    {
        transport->respond("state.get", state);
        openBook(id, state);
        drainEvents();
    }

    QWidget *page(const QString &key) const { return app->router()->page(key); }
    template<typename T = QWidget> T *find(const QString &key) const
    {
        return app->findChild<T *>(key);
    }
    // A widget with that key that is on screen right now.
    template<typename T = QWidget> T *visible(const QString &key) const
    {
        for (T *widget : app->findChildren<T *>(key)) {
            if (widget->isVisibleTo(app.get()))
                return widget;
        }
        return nullptr;
    }

    std::unique_ptr<shell::HalvoApp> app;
};

} // namespace testsupport
