#include "ai/ai_conversation_band.h"

#include "ai/ai_band_channel.h"
#include "ai/ai_band_request_filter.h"
#include "ai/ai_band_scheme_handler.h"
#include "ai/ai_band_sections.h"
#include "ui/application_assets.h"
#include "ui/tessik_theme.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <utility>

namespace ai {

namespace {

// Chromium reports a navigation the page refused as aborted: no failure of the band.
constexpr int kAbortedError = -3;

QString cssColor(const QColor &color, qreal opacity = 1)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF() * opacity);
}

// Every band lives on the application's default web profile: off the record, used by nothing
// else, and kept until the application ends. A profile made and deleted with each chat now and
// then left the web engine writing to freed memory after the chat closed (about one chat in
// twenty on a loaded machine).
QWebEngineProfile *bandProfile()
{
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    if (!profile->urlSchemeHandler(AiBandSchemeHandler::schemeName())) {
        profile->installUrlSchemeHandler(
            AiBandSchemeHandler::schemeName(),
            new AiBandSchemeHandler(shell::applicationAssets(), profile));
        profile->setUrlRequestInterceptor(new AiBandRequestFilter(profile));
    }
    return profile;
}

} // namespace

class AiConversationBand::Page : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        return isMainFrame && url == AiBandSchemeHandler::shellUrl();
    }
};

AiConversationBand::AiConversationBand(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ai-conversation"));
    auto *page = new Page(bandProfile(), this);
    page_ = page;
    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);

    band_ = new AiBandChannel(this);
    channel_ = new QWebChannel(this);
    channel_->registerObject(QStringLiteral("band"), band_);
    page->setWebChannel(channel_);

    view_ = new QWebEngineView(this);
    view_->setObjectName(QStringLiteral("ai-conversation-view"));
    view_->setPage(page);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    connect(band_, &AiBandChannel::ready, this, [this] {
        ready_ = true;
        for (const auto &step : std::exchange(waiting_, {}))
            step();
        emit pageReady();
    });
    connect(band_, &AiBandChannel::drawn, this, &AiConversationBand::messageDrawn);
    connect(band_, &AiBandChannel::completed, this, &AiConversationBand::messageCompleted);
    connect(band_, &AiBandChannel::tapped, this, &AiConversationBand::tapped);
    connect(band_, &AiBandChannel::refused, this,
            [](const QString &reason) { qWarning("%s", qPrintable(reason)); });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
            info.errorCode() != kAbortedError)
            emit pageFailed(QStringLiteral("The AI conversation could not be shown: %1")
                                .arg(info.errorString()));
    });
    page->load(AiBandSchemeHandler::shellUrl());
}

AiConversationBand::~AiConversationBand()
{
    // The view goes before the page it shows.
    delete view_;
    delete page_;
}

void AiConversationBand::send(std::function<void()> step)
{
    if (ready_)
        step();
    else
        waiting_.push_back(std::move(step));
}

void AiConversationBand::showState(const AiChatState &state)
{
    const QString head = aiBandHeadHtml(state);
    if (std::exchange(head_, head) != head)
        send([this, head] { emit band_->headChanged(head); });
    const std::vector<AiBandMessage> messages = aiBandMessages(state);
    std::size_t kept = 0;
    while (kept < shown_.size() && kept < messages.size() &&
           shown_[kept].role == messages[kept].role && shown_[kept].text == messages[kept].text)
        ++kept;
    if (kept < shown_.size())
        clearMessages();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i >= shown_.size()) {
            addMessage(messages[i]);
            continue;
        }
        const QString actions = aiBandActionsHtml(messages[i]);
        if (std::exchange(shown_[i].actions, actions) != actions)
            send([this, index = messages[i].index, actions] {
                emit band_->actionsChanged(index, actions);
            });
    }
    const QString tail = aiBandTailHtml(state);
    if (std::exchange(tail_, tail) != tail)
        send([this, tail] { emit band_->tailChanged(tail); });
    const QString scrollKey =
        QStringLiteral("%1-%2-%3")
            .arg(state.ai().value(QStringLiteral("messages")).toArray().size())
            .arg(state.busy())
            .arg(state.ai().value(QStringLiteral("code")).toString());
    if (std::exchange(scrollKey_, scrollKey) != scrollKey)
        send([this] { emit band_->scrollToEnd(); });
}

void AiConversationBand::addMessage(const AiBandMessage &message)
{
    shown_.push_back({message.role, message.text, aiBandActionsHtml(message)});
    const quint64 build = ++lastBuild_;
    building_.push_back({build, message.index, std::nullopt});
    if (message.role == AiBandMessage::Role::User) {
        markupBuilt(build, aiBandMessageMarkup(message));
        return;
    }
    // An answer of megabytes takes a good part of a second to parse: the window keeps answering
    // meanwhile. The result comes back through the application, which outlives any band.
    QThreadPool::globalInstance()->start([band = QPointer(this), build, message] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [band, build, markup = aiBandMessageMarkup(message)]() mutable {
                if (band)
                    band->markupBuilt(build, std::move(markup));
            },
            Qt::QueuedConnection);
    });
}

void AiConversationBand::markupBuilt(quint64 build, AiBandMessageMarkup markup)
{
    // A build of a message cleared meanwhile finds nothing to fill.
    for (Building &waiting : building_)
        if (waiting.build == build)
            waiting.markup = std::move(markup);
    while (!building_.empty() && building_.front().markup) {
        Building built = std::move(building_.front());
        building_.pop_front();
        const int pieces = int(built.markup->earlier.size());
        send([this, index = built.index, html = std::move(built.markup->html), pieces] {
            emit band_->messageAdded(index, html, pieces);
        });
        for (QString &piece : built.markup->earlier)
            pieces_.emplace_back(built.index, std::move(piece));
    }
    if (!pieces_.empty() && !std::exchange(sendingPieces_, true))
        QTimer::singleShot(0, this, &AiConversationBand::sendNextPiece);
}

// One piece per turn of the event loop, so that sending megabytes never holds up the window.
void AiConversationBand::sendNextPiece()
{
    if (pieces_.empty()) {
        sendingPieces_ = false;
        return;
    }
    send([this, piece = std::move(pieces_.front())] {
        emit band_->messageExtended(piece.first, piece.second);
    });
    pieces_.pop_front();
    QTimer::singleShot(0, this, &AiConversationBand::sendNextPiece);
}

void AiConversationBand::clearMessages()
{
    shown_.clear();
    building_.clear();
    pieces_.clear();
    send([this] { emit band_->messagesCleared(); });
}

void AiConversationBand::setColorScheme(const shell::ColorScheme &colors)
{
    const QVariantMap css{
        {QStringLiteral("surface"), cssColor(colors.surface)},
        {QStringLiteral("on-surface"), cssColor(colors.onSurface)},
        {QStringLiteral("on-surface-variant"), cssColor(colors.onSurfaceVariant)},
        {QStringLiteral("primary"), cssColor(colors.primary)},
        {QStringLiteral("primary-faint"), cssColor(colors.primary, 0.3)},
        {QStringLiteral("secondary-container"), cssColor(colors.secondaryContainer)},
        {QStringLiteral("on-secondary-container"), cssColor(colors.onSecondaryContainer)},
        {QStringLiteral("surface-container-highest"), cssColor(colors.surfaceContainerHighest)},
        {QStringLiteral("outline"), cssColor(colors.outline)},
        {QStringLiteral("error"), colors.brightness == shell::Brightness::Dark
                                      ? QStringLiteral("#ff6467")
                                      : QStringLiteral("#e7000b")},
        {QStringLiteral("scheme"), colors.brightness == shell::Brightness::Dark
                                       ? QStringLiteral("dark")
                                       : QStringLiteral("light")},
    };
    send([this, css] { emit band_->colorsChanged(css); });
}

} // namespace ai
