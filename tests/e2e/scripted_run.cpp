#include "scripted_run.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace e2e {

QProcessEnvironment scriptedRun(const QString &home, const QStringList &steps)
{
    const QString script = home + "/script.txt";
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the test script");
    file.write(steps.join('\n').toUtf8());
    file.close();
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("TESSIK_SCREENSHOT");
    for (const auto &[name, value] : {std::pair{"HOME", home},
                                      {"XDG_CONFIG_HOME", home + "/config"},
                                      {"XDG_DATA_HOME", home + "/data"},
                                      {"XDG_CACHE_HOME", home + "/cache"},
                                      {"XDG_RUNTIME_DIR", home + "/run"},
                                      {"TESSIK_PAGE_SERVER_PORT", QStringLiteral("0")},
                                      {"TESSIK_TEST_SCRIPT", script}})
        environment.insert(name, value);
    return environment;
}

} // namespace e2e
