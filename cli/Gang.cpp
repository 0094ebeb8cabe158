#include "Gang.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include "Image.h"
#include "Programmers.h"
#include "StopSignals.h"
#include "TerminalHost.h"
#include "Vantu.h"

namespace {

// How often the wait looks for Ctrl-C.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// From the best to the worst.
constexpr std::array<ExitStatus, 6> kSeverity{ExitStatus::Success, ExitStatus::Differs,      ExitStatus::Failed,
                                              ExitStatus::Usage,   ExitStatus::NoProgrammer, ExitStatus::Interrupted};

std::size_t SeverityOf(ExitStatus status) {
    return static_cast<std::size_t>(std::ranges::find(kSeverity, status) - kSeverity.begin());
}

struct Worker {
    QString instance;
    QString file;  // read only: the worker's own file
    std::unique_ptr<QProcess> process;
    QByteArray pendingLog;  // the start of a line not yet ended
    std::chrono::steady_clock::time_point started{};
    double seconds = 0;
    ExitStatus status = ExitStatus::Failed;
    bool finished = false;
};

const char *ResultOf(ExitStatus status) {
    switch (status) {
    case ExitStatus::Success:
        return "ok";
    case ExitStatus::Differs:
        return "differs";
    case ExitStatus::NoProgrammer:
        return "absent";
    default:
        return "failed";
    }
}

void PassLog(Worker &worker, bool flush) {
    worker.pendingLog += worker.process->readAllStandardError();
    const QByteArray prefix = '[' + worker.instance.toUtf8() + "] ";
    qsizetype end = -1;
    while ((end = worker.pendingLog.indexOf('\n')) >= 0) {
        const QByteArray line = prefix + worker.pendingLog.left(end + 1);
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        worker.pendingLog.remove(0, end + 1);
    }
    if (flush && !worker.pendingLog.isEmpty()) {
        const QByteArray line = prefix + worker.pendingLog + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        worker.pendingLog.clear();
    }
    std::fflush(stderr);
}

// The image in a file of this run's own, which every worker reads as its
// standard input: all of them get the same bytes, whatever FILE is (a pipe
// is read once), and none of them opens FILE.
std::unique_ptr<QTemporaryFile> PrivateCopy(const QByteArray &image, TerminalHost &host) {
    auto copy = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/kestro-image-XXXXXX"));
    if (!copy->open() || copy->write(image) != image.size() || !copy->flush()) {
        host.Report(QStringLiteral("kestro: cannot keep a copy of the image in %1: %2")
                        .arg(QDir::tempPath(), copy->errorString()));
        return nullptr;
    }
    return copy;
}

}  // namespace

QString FileOfInstance(const QString &file, const QString &instance) {
    const QFileInfo info(file);
    const QString name = info.fileName();
    // A name starting with its only dot (".bin") has no extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString named = dot > 0 ? name.left(dot) + '-' + instance + name.mid(dot) : name + '-' + instance;
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? file.left(slash + 1) + named : named;
}

ExitStatus RunOnEveryProgrammer(const Request &request, TerminalHost &host) {
    const QList<Programmer> present = PresentProgrammers();
    if (present.isEmpty()) {
        host.Report(QStringLiteral("kestro: no programmer is present"));
        return ExitStatus::NoProgrammer;
    }
    std::unique_ptr<QTemporaryFile> image;
    if (TakesImage(request.operation)) {
        ExitStatus refused = ExitStatus::Usage;
        const std::optional<QByteArray> loaded = LoadImage(request, host, &refused);
        if (!loaded) return refused;
        image = PrivateCopy(*loaded, host);
        if (!image) return ExitStatus::Usage;
    }

    QEventLoop loop;
    std::vector<Worker> workers(static_cast<std::size_t>(present.size()));
    std::size_t running = 0;
    const QString program = QCoreApplication::applicationFilePath();
    for (std::size_t i = 0; i < workers.size(); ++i) {
        Worker &worker = workers[i];
        worker.instance = present[static_cast<qsizetype>(i)].instance;
        QStringList arguments = WorkerArguments(request, worker.instance);
        if (request.operation == Operation::Read) {
            worker.file = FileOfInstance(request.file, worker.instance);
            arguments << QStringLiteral("--") << worker.file;
        } else if (image) {
            arguments << QStringLiteral("--") << QStringLiteral("-");
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral(VANTU_INSTANCE_VARIABLE), worker.instance);
        worker.process = std::make_unique<QProcess>();
        worker.process->setProcessEnvironment(environment);
        worker.process->setStandardOutputFile(QProcess::nullDevice());
        worker.process->setStandardInputFile(image ? image->fileName() : QProcess::nullDevice());
        QObject::connect(worker.process.get(), &QProcess::readyReadStandardError,
                         [&worker] { PassLog(worker, false); });
        QObject::connect(
            worker.process.get(), &QProcess::finished,
            [&worker, &running, &loop](int exitCode, QProcess::ExitStatus exitStatus) {
                PassLog(worker, true);
                worker.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - worker.started).count();
                worker.finished = true;
                const auto status = static_cast<ExitStatus>(exitCode);
                const bool known = std::ranges::find(kSeverity, status) != kSeverity.end();
                worker.status = exitStatus == QProcess::NormalExit && known ? status : ExitStatus::Failed;
                if (--running == 0) loop.quit();
            });
        worker.started = std::chrono::steady_clock::now();
        worker.process->start(program, arguments);
        if (!worker.process->waitForStarted()) {
            host.Report(QStringLiteral("kestro: cannot start a worker for %1: %2")
                            .arg(worker.instance, worker.process->errorString()));
            worker.finished = true;
            continue;
        }
        ++running;
    }

    // Each worker stops after its current unit; a terminal's Ctrl-C reaches
    // them as well, a SIGTERM to this process only through here.
    QTimer stopPoll;
    bool stopPassed = false;
    QObject::connect(&stopPoll, &QTimer::timeout, [&] {
        if (stopPassed || !StopRequested()) return;
        stopPassed = true;
        for (Worker &worker : workers) {
            if (!worker.finished) worker.process->terminate();
        }
    });
    stopPoll.start(kStopPoll);
    if (running > 0) loop.exec();

    QByteArray table;
    ExitStatus worst = ExitStatus::Success;
    for (const Worker &worker : workers) {
        QString row = QStringLiteral("%1\t%2\t%3")
                          .arg(worker.instance, QLatin1String(ResultOf(worker.status)))
                          .arg(worker.seconds, 0, 'f', 1);
        if (!worker.file.isEmpty()) row += '\t' + worker.file;
        table += row.toUtf8() + '\n';
        if (SeverityOf(worker.status) > SeverityOf(worst)) worst = worker.status;
    }
    std::fwrite(table.constData(), 1, static_cast<std::size_t>(table.size()), stdout);
    std::fflush(stdout);
    return StopRequested() ? ExitStatus::Interrupted : worst;
}
