#include "reader_service_dispatch.h"

#include "background_narration_service.h"
#include "native_ai_service.h"
#include "native_book_folders_service.h"
#include "native_epub_import_service.h"
#include "system_narration_service.h"

#include <array>

namespace {

using Operation = bool (*)(ReaderService &, const ReaderCall &);

// Runs `op` when the service is of its class; answers whether it ran.
template<typename Service, void (Service::*op)(const ReaderCall &)>
bool operation(ReaderService &service, const ReaderCall &call)
{
    auto *typed = dynamic_cast<Service *>(&service);
    if (typed == nullptr)
        return false;
    (typed->*op)(call);
    return true;
}

struct Row
{
    QStringView plugin;
    QStringView method;
    Operation run;
};

using Import = NativeEpubImportService;
using Folders = NativeBookFoldersService;
using Narration = SystemNarrationService;
using NowPlayingService = BackgroundNarrationService;

const std::array kRows{
    Row{u"NativeAi", u"getStatus", &operation<NativeAiService, &NativeAiService::getStatus>},
    Row{u"NativeAi", u"removeKey", &operation<NativeAiService, &NativeAiService::removeKey>},
    Row{u"NativeEpubImport", u"pickAndPrepare", &operation<Import, &Import::pickAndPrepare>},
    Row{u"NativeEpubImport", u"prepareImport", &operation<Import, &Import::prepareImport>},
    Row{u"NativeEpubImport", u"prepareLinkedImport",
        &operation<Import, &Import::prepareLinkedImport>},
    Row{u"NativeEpubImport", u"discardStage", &operation<Import, &Import::discardStage>},
    Row{u"NativeEpubImport", u"releaseSource", &operation<Import, &Import::releaseSource>},
    Row{u"NativeEpubImport", u"createThumbnail", &operation<Import, &Import::createThumbnail>},
    Row{u"NativeBookFolders", u"listFolders", &operation<Folders, &Folders::listFolders>},
    Row{u"NativeBookFolders", u"pickFolder", &operation<Folders, &Folders::pickFolder>},
    Row{u"NativeBookFolders", u"removeFolder", &operation<Folders, &Folders::removeFolder>},
    Row{u"NativeBookFolders", u"beginScanFolder", &operation<Folders, &Folders::beginScanFolder>},
    Row{u"NativeBookFolders", u"nextScanBatch", &operation<Folders, &Folders::nextScanBatch>},
    Row{u"NativeBookFolders", u"endScanFolder", &operation<Folders, &Folders::endScanFolder>},
    Row{u"NativeBookFolders", u"hashBookFile", &operation<Folders, &Folders::hashBookFile>},
    Row{u"NativeBookFolders", u"readBookMetadata", &operation<Folders, &Folders::readBookMetadata>},
    Row{u"NativeBookFolders", u"loadCatalog", &operation<Folders, &Folders::loadCatalog>},
    Row{u"NativeBookFolders", u"saveCatalog", &operation<Folders, &Folders::saveCatalog>},
    Row{u"NativeBookFolders", u"removeThumbnail", &operation<Folders, &Folders::removeThumbnail>},
    Row{u"SystemNarration", u"speak", &operation<Narration, &Narration::speak>},
    Row{u"SystemNarration", u"stop", &operation<Narration, &Narration::stop>},
    Row{u"BackgroundNarration", u"configure",
        &operation<NowPlayingService, &NowPlayingService::configure>},
    Row{u"BackgroundNarration", u"setPlaybackState",
        &operation<NowPlayingService, &NowPlayingService::setPlaybackState>},
    Row{u"BackgroundNarration", u"clear", &operation<NowPlayingService, &NowPlayingService::clear>},
};

} // namespace

void dispatchReaderService(const QString &plugin, const QString &method, const ReaderCall &call,
                           const ReaderServiceTable &services)
{
    for (const Row &row : kRows) {
        if (row.plugin != plugin || row.method != method)
            continue;
        const auto found = services.find(plugin);
        if (found != services.end() && found->second && row.run(*found->second, call))
            return;
        break;
    }
    call.reject(QStringLiteral("Unsupported native service operation."));
}
