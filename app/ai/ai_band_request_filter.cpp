#include "ai/ai_band_request_filter.h"

#include "ai/ai_band_scheme_handler.h"

namespace ai {

void AiBandRequestFilter::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    const QUrl shell = AiBandSchemeHandler::shellUrl();
    info.block(url.scheme() != shell.scheme() || url.host() != shell.host());
}

} // namespace ai
