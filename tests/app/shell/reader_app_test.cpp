#include "core/halvo_controller.h"
#include "event_loop.h"
#include "fake_scheduler.h"
#include "fake_transport.h"
#include "shell/reader_app.h"
#include "task_probe.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;
using testsupport::probe;

namespace {

QWidget *plainRoot(app::HalvoController *, QWidget *parent)
{
    auto *root = new QWidget(parent);
    root->setObjectName("root");
    return root;
}

} // namespace

TEST(ReaderApp, TheFirstFrameWaitsForStartUpEvenWhenTheRuntimeNeverAnswers)
{
    QWidget frame;
    auto scheduler = std::make_shared<testsupport::FakeScheduler>();
    auto *transport = new testsupport::FakeTransport;
    app::HalvoController *controller = nullptr;
    auto started = probe(app::startReaderApp(
        &frame, [transport]() -> QCoro::Task<app::ReaderTransport *> { co_return transport; },
        plainRoot, scheduler));
    ASSERT_TRUE(testsupport::waitUntil([&] { return started->done; }));
    controller = *started->value;
    ASSERT_NE(controller, nullptr);
    EXPECT_NE(frame.findChild<QWidget *>("root"), nullptr);
    EXPECT_FALSE(frame.updatesEnabled());
    EXPECT_TRUE(controller->initializing);

    scheduler->advance(30s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !controller->initializing; }));
    EXPECT_TRUE(frame.updatesEnabled());
    EXPECT_TRUE(controller->lastError);
    EXPECT_EQ(transport->count("app.settings.get"), 0);
}

// The screens are built once the page runs its own scripts, so that building them does not hold
// the window's thread while the web engine starts the page; a start-up that ends before that
// (the page never ran) still builds them, to show its failure.
TEST(ReaderApp, TheScreensAreBuiltOnceThePageRunsOrTheStartUpEnds)
{
    for (const bool pageRuns : {true, false}) {
        SCOPED_TRACE(pageRuns ? "the page runs" : "the start-up ends first");
        QWidget frame;
        auto scheduler = std::make_shared<testsupport::FakeScheduler>();
        auto *transport = new testsupport::FakeTransport;
        transport->holdPageRun = true;
        auto started = probe(app::startReaderApp(
            &frame, [transport]() -> QCoro::Task<app::ReaderTransport *> { co_return transport; },
            plainRoot, scheduler));
        ASSERT_TRUE(testsupport::waitUntil([&] { return started->done; }));
        app::HalvoController *controller = *started->value;
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(frame.findChild<QWidget *>("root"), nullptr);
        EXPECT_FALSE(frame.updatesEnabled());

        if (pageRuns) {
            transport->pageRuns();
            EXPECT_NE(frame.findChild<QWidget *>("root"), nullptr);
            EXPECT_TRUE(controller->initializing);
            EXPECT_FALSE(frame.updatesEnabled()) << "the first frame still waits for start-up";
        }
        scheduler->advance(30s);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !controller->initializing; }));
        EXPECT_NE(frame.findChild<QWidget *>("root"), nullptr);
        EXPECT_TRUE(frame.updatesEnabled());
        EXPECT_TRUE(controller->lastError);
        // The screens go before their controller, whichever way they were built.
        const QObjectList children = frame.children();
        EXPECT_LT(children.indexOf(frame.findChild<QWidget *>("root")),
                  children.indexOf(controller));
    }
}

TEST(ReaderApp, APageHostThatCannotStartShowsOnlyTheFailurePage)
{
    QWidget frame;
    bool mounted = false;
    auto started = probe(app::startReaderApp(
        &frame,
        []() -> QCoro::Task<app::ReaderTransport *> {
            throw std::runtime_error("no <b>web</b> view");
            co_return nullptr;
        },
        [&](app::HalvoController *controller, QWidget *parent) {
            mounted = true;
            return plainRoot(controller, parent);
        }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return started->done; }));
    EXPECT_EQ(*started->value, nullptr);
    EXPECT_FALSE(mounted);
    EXPECT_EQ(frame.findChild<app::HalvoController *>(), nullptr);
    auto *text = frame.findChild<QLabel *>("start-failure-text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Reader prototype could not start: no <b>web</b> view");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->alignment(), Qt::AlignCenter);
}

// When the window goes, the screens go before the controller they read: a screen's destructor
// may still reach for it (an open deck closes its session), which crashed on quitting.
TEST(ReaderApp, TheScreensGoBeforeTheirControllerWhenTheFrameDoes)
{
    auto frame = std::make_unique<QWidget>();
    auto *transport = new testsupport::FakeTransport;
    bool controllerAliveAtViewEnd = false;
    auto started = probe(app::startReaderApp(
        frame.get(), [transport]() -> QCoro::Task<app::ReaderTransport *> { co_return transport; },
        [&](app::HalvoController *controller, QWidget *parent) {
            QWidget *view = plainRoot(controller, parent);
            QObject::connect(view, &QObject::destroyed,
                             [&, alive = QPointer<app::HalvoController>(controller)] {
                                 controllerAliveAtViewEnd = !alive.isNull();
                             });
            return view;
        },
        std::make_shared<testsupport::FakeScheduler>()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return started->done; }));
    ASSERT_NE(*started->value, nullptr);
    frame.reset();
    EXPECT_TRUE(controllerAliveAtViewEnd);
}
