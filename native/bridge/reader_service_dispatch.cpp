#include "reader_service_dispatch.h"

#include "native_ai_service.h"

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

// The services of book import and linked folders add their rows here as they are built.
const std::array kRows{
    Row{u"NativeAi", u"getStatus", &operation<NativeAiService, &NativeAiService::getStatus>},
    Row{u"NativeAi", u"removeKey", &operation<NativeAiService, &NativeAiService::removeKey>},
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
