#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace channels {
class AssetBundle;
}

namespace ai {

// The conversation band's own scheme: its page, scripts, styles and fonts come from the asset
// bundle's "assets/ai/" folder (and the web channel's script from Qt), and from nowhere else.
class AiBandSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    AiBandSchemeHandler(const channels::AssetBundle &assets, QObject *parent = nullptr);

    static QByteArray schemeName();
    // The fixed shell page every message is added to.
    static QUrl shellUrl();
    // Registers the scheme with the web engine; that must happen before the application object
    // exists, so it runs when the code library loads.
    static void registerScheme();

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    const channels::AssetBundle &assets_;
};

} // namespace ai
