#include "scripted_run.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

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

std::string ProgramRun::detail(const QString &step, qsizetype from) const
{
    for (qsizetype i = from; i < steps.size(); ++i) {
        if (steps[i].step.startsWith(step))
            return steps[i].detail.toStdString();
    }
    return "(no step " + step.toStdString() + ")";
}

QList<QJsonObject> ProgramRun::states() const
{
    QList<QJsonObject> found;
    for (const StepLine &line : steps) {
        if (line.step.startsWith(u"state") || line.step.startsWith(u"turn") ||
            line.step.startsWith(u"move "))
            found.append(QJsonDocument::fromJson(line.detail.toUtf8()).object());
    }
    return found;
}

namespace {

// What the program printed (`read` before, then the rest) and how it ended, as its steps.
ProgramRun ended(QProcess &process, bool finished, const QByteArray &read = {});

const QRegularExpression &stepLine()
{
    static const QRegularExpression line(
        QStringLiteral("^tessik-test: (ok|failed) -?\\d+ \\d+ (.*?) \\| (.*)$"),
        QRegularExpression::MultilineOption);
    return line;
}

} // namespace

ProgramRun runScripted(const QString &program, const QString &home, const QStringList &steps,
                       int limitMs, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(scriptedRun(home, steps));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(limitMs);
    return ended(process, finished);
}

ProgramRun runScriptedAlongside(const QString &program, const QStringList &arguments,
                                const QString &home, const QStringList &steps, int limitMs)
{
    return runScriptedAlongside(program, arguments, home, steps, limitMs, {});
}

ProgramRun runScriptedAlongside(const QString &program, const QStringList &arguments,
                                const QString &home, const QStringList &steps, int limitMs,
                                const std::function<void(const StepLine &)> &onStep)
{
    QProcess process;
    process.setProcessEnvironment(scriptedRun(home, steps));
    process.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop,
                     [&loop](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             loop.quit();
                     });
    QByteArray read;
    if (onStep) {
        QObject::connect(&process, &QProcess::readyRead, &loop, [&process, &read, &onStep] {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine();
                read += line;
                const QRegularExpressionMatch m =
                    stepLine().match(QString::fromUtf8(line).trimmed());
                if (m.hasMatch())
                    onStep({m.captured(1) == "ok", m.captured(2), m.captured(3)});
            }
        });
    }
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    return ended(process, process.state() == QProcess::NotRunning, read);
}

namespace {

// Where every thread of a program that did not end in time stands, so a hang in a run on another
// machine can be told apart from a slow step.
QString threadStacks(qint64 pid)
{
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty())
        return QStringLiteral("(no gdb to show the program's threads)\n");
    QProcess debugger;
    debugger.setProcessChannelMode(QProcess::MergedChannels);
    debugger.start(gdb, {"-batch", "-nx", "-p", QString::number(pid), "-ex",
                         "thread apply all bt 30"});
    if (!debugger.waitForFinished(60000))
        debugger.kill();
    return QStringLiteral("\n--- threads of the program that did not end in time ---\n") +
           QString::fromLocal8Bit(debugger.readAll());
}

ProgramRun ended(QProcess &process, bool finished, const QByteArray &read)
{
    ProgramRun result;
    result.finished = finished;
    QString stacks;
    if (process.error() == QProcess::FailedToStart) {
        // Not a hang: there is no program to look into (its file missing while it is rebuilt).
        stacks = QStringLiteral("\nthe program could not be started: ") + process.errorString();
    } else if (!result.finished) {
        stacks = threadStacks(process.processId());
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(read + process.readAll()) + stacks;
    for (auto it = stepLine().globalMatch(result.output); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        result.steps.append({m.captured(1) == "ok", m.captured(2), m.captured(3)});
    }
    return result;
}

} // namespace

} // namespace e2e
