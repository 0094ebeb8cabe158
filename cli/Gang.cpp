// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gang.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>

#include "FileSystem.h"
#include "Image.h"
#include "ImageFile.h"
#include "Programmers.h"
#include "ShownText.h"
#include "Sizing.h"
#include "StopSignals.h"
#include "TerminalHost.h"
#include "Vantu.h"

namespace {

// How often the wait looks for Ctrl-C.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// From the best to the worst.
constexpr std::array<ExitStatus, 6> kSeverity{ExitStatus::Success, ExitStatus::Differs,      ExitStatus::Failed,
                                              ExitStatus::Usage,   ExitStatus::NoProgrammer, ExitStatus::Interrupted};

// The longest part of a file name taken from an instance id that needed escaping.
constexpr qsizetype kMostIdBytesInAName = 32;

std::size_t SeverityOf(ExitStatus status) {
    return static_cast<std::size_t>(std::ranges::find(kSeverity, status) - kSeverity.begin());
}

struct Worker {
    QByteArray instance;
    QByteArray shown;                  // the instance escaped, as the table and the log show it
    QByteArray file;                   // read only: the worker's own file
    std::unique_ptr<FileSave> output;  // read only: what the worker sends to its standard output
    std::optional<QString> outputError;
    bool written = false;
    std::unique_ptr<QProcess> process;
    QByteArray pendingLog;     // the start of a line not yet ended
    bool afterReturn = false;  // the pending text follows a carriage return: it may be a progress line
    double stepDone = 0;       // of the worker's current step, from its progress line
    QByteArray resultLine;     // detect and identify: the worker's result line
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
    case ExitStatus::Interrupted:
        return "stopped";
    default:
        return "failed";
    }
}

// detect and identify add their result to a programmer's row.
bool ReportsColumns(Operation operation) {
    return operation == Operation::Detect || operation == Operation::Identify;
}

// detect: <TAB>MODEL<TAB>CAPACITY_KB; identify: <TAB>ID; "-" for what the
// worker did not print.
QString ResultColumns(Operation operation, const QByteArray &output) {
    const QStringList fields = QString::fromUtf8(output).trimmed().split(QLatin1Char('\t'));
    const qsizetype count = operation == Operation::Detect ? 2 : 1;
    QString columns;
    for (qsizetype i = 0; i < count; ++i) {
        const QString field = fields.value(i);
        columns += QLatin1Char('\t') + (field.isEmpty() ? QStringLiteral("-") : field);
    }
    return columns;
}

// The share done of a progress line, "N/M ..." as a worker draws it.
std::optional<double> ProgressOf(const QByteArray &segment) {
    static const QRegularExpression kProgress(QStringLiteral("^(\\d+)/(\\d+)(\\s|$)"));
    const QRegularExpressionMatch match = kProgress.match(QString::fromLatin1(segment));
    if (!match.hasMatch()) return std::nullopt;
    const double total = match.captured(2).toDouble();
    return total > 0 ? match.captured(1).toDouble() / total : 0.0;
}

// Passes the worker's log lines on with its prefix. Its progress line, text
// after a carriage return that reads "N/M", only updates its share of the
// total; the blanks that clear it are dropped.
void PassLog(Worker &worker, bool flush, TerminalHost &host) {
    worker.pendingLog += worker.process->readAllStandardError();
    QByteArray lines;
    for (;;) {
        const qsizetype newline = worker.pendingLog.indexOf('\n');
        const qsizetype carriageReturn = worker.pendingLog.indexOf('\r');
        const bool ended = newline >= 0 || carriageReturn >= 0;
        if (!ended && !(flush && !worker.pendingLog.isEmpty())) break;
        const bool isReturn = carriageReturn >= 0 && (newline < 0 || carriageReturn < newline);
        const qsizetype cut = !ended ? worker.pendingLog.size() : isReturn ? carriageReturn : newline;
        const QByteArray segment = worker.pendingLog.left(cut);
        worker.pendingLog.remove(0, std::min(cut + 1, worker.pendingLog.size()));
        const std::optional<double> progress = ProgressOf(segment);
        if (progress) worker.stepDone = *progress;
        const bool logLine = !isReturn && !(worker.afterReturn && progress);
        worker.afterReturn = isReturn;
        if (logLine) lines += '[' + worker.shown + "] " + segment + '\n';
    }
    if (!lines.isEmpty()) host.PassLines(lines);
}

void ShowTotal(const std::vector<Worker> &workers, TerminalHost &host) {
    double done = 0;
    int finished = 0;
    for (const Worker &worker : workers) {
        done += worker.finished ? 1.0 : worker.stepDone;
        finished += worker.finished ? 1 : 0;
    }
    host.ShowStatus(QStringLiteral("%1/%2 programmers done, the current steps %3% done")
                        .arg(finished)
                        .arg(workers.size())
                        .arg(static_cast<int>(100 * done / static_cast<double>(workers.size()))));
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

// The status a finished worker stands for; a worker ended by Ctrl-C or
// SIGTERM was stopped.
ExitStatus StatusOf(int exitCode, QProcess::ExitStatus exitStatus) {
    if (exitStatus != QProcess::NormalExit) {
        return exitCode == SIGINT || exitCode == SIGTERM ? ExitStatus::Interrupted : ExitStatus::Failed;
    }
    const auto status = static_cast<ExitStatus>(exitCode);
    return std::ranges::find(kSeverity, status) != kSeverity.end() ? status : ExitStatus::Failed;
}

// Takes what the worker sent to its standard output into its file.
void TakeOutput(Worker &worker) {
    const QByteArray bytes = worker.process->readAllStandardOutput();
    if (worker.outputError) return;
    if (auto error = worker.output->Write(bytes)) worker.outputError = error->reason;
}

// Puts the worker's read in place once it succeeded; a read that failed
// leaves no file.
void FinishOutput(Worker &worker, TerminalHost &host) {
    if (!worker.output) return;
    if (worker.status == ExitStatus::Success) {
        if (!worker.outputError) {
            if (auto error = worker.output->Commit(false)) worker.outputError = error->reason;
        }
        if (worker.outputError) {
            host.Report(QStringLiteral("kestro: cannot write %1: %2").arg(ShownText(worker.file), *worker.outputError));
            worker.status = ExitStatus::Usage;
        } else {
            worker.written = true;
        }
    }
    worker.output.reset();
}

// Makes every worker's file ready before anything is sent, so that one
// that cannot be written stops the gang before it starts.
bool PrepareOutputs(const QByteArray &file, std::vector<Worker> &workers, TerminalHost &host) {
    for (Worker &worker : workers) {
        worker.file = FileOfInstance(file, worker.instance);
        // Only an id made to look like another's escaped form could do this.
        if (std::ranges::any_of(workers, [&](const Worker &other) {
                return &other != &worker && other.output && other.file == worker.file;
            })) {
            host.Report(QStringLiteral("kestro: two programmers would be read into %1").arg(ShownText(worker.file)));
            return false;
        }
        auto begun = FileSave::Begin(SystemFileSystem(), worker.file, ShownText(worker.file));
        if (const auto *error = std::get_if<FileError>(&begun)) {
            host.Report(QStringLiteral("kestro: cannot write %1: %2").arg(ShownText(worker.file), error->reason));
            return false;
        }
        worker.output = std::move(std::get<std::unique_ptr<FileSave>>(begun));
    }
    return true;
}

// Sets VANTU_INSTANCE in this process for the worker about to start, as raw
// bytes (a QProcessEnvironment would take it as text), and puts the user's
// own value back at the end.
class InstanceVariable {
public:
    InstanceVariable() : wasSet_(qEnvironmentVariableIsSet(VANTU_INSTANCE_VARIABLE)) {
        if (wasSet_) before_ = qgetenv(VANTU_INSTANCE_VARIABLE);
    }
    ~InstanceVariable() {
        if (wasSet_) {
            qputenv(VANTU_INSTANCE_VARIABLE, before_);
        } else {
            qunsetenv(VANTU_INSTANCE_VARIABLE);
        }
    }
    InstanceVariable(const InstanceVariable &) = delete;
    InstanceVariable &operator=(const InstanceVariable &) = delete;

    void Set(const QByteArray &instance) {
        qputenv(VANTU_INSTANCE_VARIABLE, instance);
    }

private:
    bool wasSet_;
    QByteArray before_;
};

}  // namespace

QByteArray FileIdOf(const QByteArray &instance) {
    const auto safe = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    };
    if (std::ranges::all_of(instance, safe)) return instance;
    QByteArray id = instance.left(kMostIdBytesInAName);
    std::ranges::replace_if(
        id, [&](char c) { return !safe(c); }, '_');
    return id + '-' + QCryptographicHash::hash(instance, QCryptographicHash::Sha256).toHex().left(8);
}

QByteArray FileOfInstance(const QByteArray &file, const QByteArray &instance) {
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray name = file.mid(slash + 1);
    // A name starting with its only dot (".bin") has no extension.
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray id = '-' + FileIdOf(instance);
    const QByteArray named = dot > 0 ? name.left(dot) + id + name.mid(dot) : name + id;
    return file.left(slash + 1) + named;
}

ExitStatus RunOnEveryProgrammer(const Request &request, TerminalHost &host) {
    const QList<Programmer> present = PresentProgrammers();
    if (present.isEmpty()) {
        host.Report(QStringLiteral("kestro: no programmer is present"));
        return ExitStatus::NoProgrammer;
    }
    if (const auto shared = SharedInstances(present); !shared.isEmpty()) {
        ReportShared(shared, host);
        host.Report(QStringLiteral("kestro: --all runs only when every programmer has an instance id of its own"));
        return ExitStatus::NoProgrammer;
    }
    if (auto refused = CheckChipTable(request, host)) return *refused;
    std::unique_ptr<QTemporaryFile> image;
    if (TakesImage(request.operation)) {
        ExitStatus refused = ExitStatus::Usage;
        const std::optional<QByteArray> loaded = LoadImage(request, host, &refused);
        if (!loaded) return refused;
        image = PrivateCopy(*loaded, host);
        if (!image) return ExitStatus::Usage;
    }
    std::vector<Worker> workers(static_cast<std::size_t>(present.size()));
    for (std::size_t i = 0; i < workers.size(); ++i) {
        workers[i].instance = present[static_cast<qsizetype>(i)].instance;
        workers[i].shown = ShownText(workers[i].instance).toUtf8();
    }
    if (request.operation == Operation::Read && !PrepareOutputs(request.file, workers, host)) return ExitStatus::Usage;

    QEventLoop loop;
    std::size_t running = 0;
    const QString program = QCoreApplication::applicationFilePath();
    InstanceVariable variable;
    for (Worker &worker : workers) {
        QStringList arguments = WorkerArguments(request, worker.instance);
        if (host.ShowsProgress()) arguments << QStringLiteral("--progress");
        if (TakesFile(request.operation)) arguments << QStringLiteral("--") << QStringLiteral("-");
        worker.process = std::make_unique<QProcess>();
        worker.process->setStandardInputFile(image ? image->fileName() : QProcess::nullDevice());
        if (worker.output) {
            QObject::connect(worker.process.get(), &QProcess::readyReadStandardOutput,
                             [&worker] { TakeOutput(worker); });
        } else if (!ReportsColumns(request.operation)) {
            worker.process->setStandardOutputFile(QProcess::nullDevice());
        }
        QObject::connect(worker.process.get(), &QProcess::readyReadStandardError,
                         [&worker, &host] { PassLog(worker, false, host); });
        QObject::connect(
            worker.process.get(), &QProcess::finished,
            [&worker, &running, &loop, &host, &request](int exitCode, QProcess::ExitStatus exitStatus) {
                if (worker.output) TakeOutput(worker);
                PassLog(worker, true, host);
                if (ReportsColumns(request.operation)) worker.resultLine = worker.process->readAllStandardOutput();
                worker.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - worker.started).count();
                worker.finished = true;
                worker.status = StatusOf(exitCode, exitStatus);
                FinishOutput(worker, host);
                if (--running == 0) loop.quit();
            });
        worker.started = std::chrono::steady_clock::now();
        variable.Set(worker.instance);
        worker.process->start(program, arguments);
        if (!worker.process->waitForStarted()) {
            host.Report(QStringLiteral("kestro: cannot start a worker for %1: %2")
                            .arg(ShownText(worker.instance), worker.process->errorString()));
            worker.finished = true;
            worker.output.reset();
            continue;
        }
        ++running;
    }

    // Each worker stops after its current unit; a terminal's Ctrl-C reaches
    // them as well, a SIGTERM to this process only through here.
    QTimer stopPoll;
    bool stopPassed = false;
    QObject::connect(&stopPoll, &QTimer::timeout, [&] {
        ShowTotal(workers, host);
        if (stopPassed || !StopRequested()) return;
        stopPassed = true;
        for (Worker &worker : workers) {
            if (!worker.finished) worker.process->terminate();
        }
    });
    stopPoll.start(kStopPoll);
    if (running > 0) loop.exec();
    stopPoll.stop();
    host.EndStatus();

    QByteArray table;
    ExitStatus worst = ExitStatus::Success;
    for (const Worker &worker : workers) {
        table += worker.shown + '\t' + ResultOf(worker.status) + '\t' + QByteArray::number(worker.seconds, 'f', 1);
        if (worker.written) table += '\t' + worker.file;
        if (ReportsColumns(request.operation)) table += ResultColumns(request.operation, worker.resultLine).toUtf8();
        table += '\n';
        if (SeverityOf(worker.status) > SeverityOf(worst)) worst = worker.status;
    }
    std::fwrite(table.constData(), 1, static_cast<std::size_t>(table.size()), stdout);
    std::fflush(stdout);
    return StopRequested() ? ExitStatus::Interrupted : worst;
}
