/*
 * Runs Windows programs under Wine for the tests. prefix() picks the Wine prefix and environment()
 * builds the process environment, and every launcher here uses that environment, so all of them
 * share one prefix and one wineserver. ensurePrefix() creates the prefix with wineboot when its
 * system.reg is absent, then starts a wineserver that lingers between runs. run() starts a program
 * through wine and collects its merged output from a temporary file. windowsPath() turns a host
 * path into its Windows form with winepath.
 */
#include "wine.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace winetest {

namespace {

// One server for the test's many short Wine runs instead of a start per run;
// it ends by itself half a minute after the last one.
void keepServerRunning()
{
    QProcess server;
    // Same environment as the runs, so this server belongs to the prefix they use.
    server.setProcessEnvironment(environment());
    server.start(QStringLiteral("wineserver"), {QStringLiteral("-p30")});
    server.waitForFinished(30000);
}

} // namespace

QString prefix()
{
    const QString fromEnv = qEnvironmentVariable("WINEPREFIX");
    // An unset and an empty WINEPREFIX both fall back to the build-time default.
    return fromEnv.isEmpty() ? QStringLiteral(QUILLON_DEFAULT_WINEPREFIX) : fromEnv;
}

QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix());
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // An empty override disables mscoree and mshtml, so creating a prefix does not offer the Mono
    // or Gecko installers.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    // With both display variables gone, no Wine program can open a window and wait on it.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

bool ensurePrefix(QString *error)
{
    // Only wine is looked up on the PATH; wineboot, wineserver and winepath are started without a
    // check.
    if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty()) {
        *error = QStringLiteral("wine is not installed");
        return false;
    }
    const QString dir = prefix();
    // system.reg marks a prefix that is already set up, so wineboot is skipped.
    if (QFileInfo::exists(dir + QStringLiteral("/system.reg"))) {
        keepServerRunning();
        return true;
    }
    // The mkpath result is ignored; a failure shows up later as a missing system.reg.
    QDir().mkpath(dir);
    QProcess boot;
    boot.setProcessEnvironment(environment());
    boot.start(QStringLiteral("wineboot"), {QStringLiteral("-i")});
    if (!boot.waitForFinished(300000)) {
        boot.kill();
        // The kill is awaited so the QProcess is not destroyed while the child still runs.
        boot.waitForFinished(5000);
        *error = QStringLiteral("wineboot -i did not finish in %1").arg(dir);
        return false;
    }
    QProcess wait;
    wait.setProcessEnvironment(environment());
    // wineserver -w waits until the server exits, so the registry files it writes on exit exist
    // before the check below.
    wait.start(QStringLiteral("wineserver"), {QStringLiteral("-w")});
    wait.waitForFinished(60000);
    if (!QFileInfo::exists(dir + QStringLiteral("/system.reg"))) {
        *error = QStringLiteral("wineboot -i made no prefix in %1").arg(dir);
        return false;
    }
    keepServerRunning();
    return true;
}

RunResult run(const QString &program, const QStringList &arguments, const QString &workingDirectory,
              int timeoutMs, const QStringList &extraEnvironment)
{
    // The defaults (not started, not finished, exit code -1) are what an early return reports.
    RunResult result;
    QProcessEnvironment env = environment();
    for (const QString &entry : extraEnvironment) {
        // Only the first '=' splits the entry, so "A=b=c" sets A to "b=c". An entry without '='
        // sets that name to an empty value. Any name here overrides the base environment,
        // WINEPREFIX included.
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    // Output goes to a file, not a pipe: Wine's background processes inherit
    // the program's handles and would hold a pipe open, and a console
    // program's helper may wait on it.
    QTemporaryDir outputDir;
    if (!outputDir.isValid()) {
        return result;
    }
    const QString outputFile = outputDir.filePath(QStringLiteral("output"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Input comes from the null device, so a program that reads input gets end-of-file instead of
    // blocking.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(outputFile);
    process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral("wine"), QStringList{program} + arguments);
    result.started = process.waitForStarted(30000);
    if (!result.started) {
        return result;
    }
    // After a timeout the process is killed, but its partial output is still read below.
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    QFile output(outputFile);
    if (output.open(QIODevice::ReadOnly)) {
        result.output = output.readAll();
    }
    // A crash or a timeout leaves exitCode at -1.
    if (result.finished && process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    return result;
}

QString windowsPath(const QString &hostPath)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("winepath"), {QStringLiteral("-w"), hostPath});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return {};
    }
    // trimmed() drops winepath's trailing newline.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace winetest
