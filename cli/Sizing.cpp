// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sizing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "ChipCatalogFile.h"
#include "OperationBanners.h"
#include "TerminalHost.h"

namespace {

// Joins one entry per table row, with a size the row lacks shown as "?". For example, "M (8192
// KiB, block ? KiB)".
QString Candidates(const QList<ChipRow> &rows) {
    QStringList candidates;
    for (const ChipRow &row : rows) {
        const auto kb = [](const std::optional<std::int64_t> &value) {
            return value ? QString::number(*value) : QStringLiteral("?");
        };
        candidates.append(
            QStringLiteral("%1 (%2 KiB, block %3 KiB)").arg(row.model, kb(row.capacityKB), kb(row.blockKB)));
    }
    return candidates.join(QStringLiteral(", "));
}

}  // namespace

// Candidates are tried in order, and the first path that is a regular file wins. When none is, the
// operator's path is returned even though it is absent.
QString ChipTablePath(const std::optional<QString> &named) {
    if (named) return *named;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value is ignored, as the XDG base directory rules ask.
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QString operators = dataHome + QStringLiteral("/kestro/") + kChipTableFile;
    // An installed kestro has no build tree's seed beside it.
    const QString buildSeed =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KESTRO_BUILD_SEED_FROM_PROGRAM));
    for (const QString &path : {operators, QStringLiteral(KESTRO_INSTALLED_SEED), buildSeed}) {
        if (QFileInfo(path).isFile()) return path;
    }
    return operators;
}

// Only a table named on the command line is checked. The default path may be missing, and
// detection then works without a table.
std::optional<ExitStatus> CheckChipTable(const Request &request, TerminalHost &host) {
    if (!request.chipTable || QFileInfo(*request.chipTable).isFile()) return std::nullopt;
    host.Report(QStringLiteral("kestro: the chip table %1 is not a file").arg(*request.chipTable));
    return ExitStatus::Usage;
}

// The identify banner is logged first, then each line DetectionLines gives for the result. The
// table is read from whichever path ChipTablePath picks.
Detection RunDetection(const Request &request, const ProgrammerLink &link, TerminalHost &host) {
    host.AppendLog(banners::kIdentify);
    const Detection detection = DetectChip(host, link, ChipCatalogFile(ChipTablePath(request.chipTable)));
    for (const QString &line : DetectionLines(detection, std::nullopt)) host.AppendLog(line);
    return detection;
}

// NoAnswer is a failure of the run, with no hint. Every other result except Known is a usage
// matter, pointing at --capacity. A Known size may still be refused by SizeRefusal for this
// operation.
std::optional<ExitStatus> SizeByDetection(const Request &request, const ProgrammerLink &link, RunState &state,
                                          TerminalHost &host) {
    const Detection detection = RunDetection(request, link, host);
    if (detection.result == Detection::Result::NoAnswer) {
        host.Report(QStringLiteral("kestro: ") + UnsizedReason(detection));
        return ExitStatus::Failed;
    }
    if (detection.result != Detection::Result::Known) {
        host.Report(QStringLiteral("kestro: ") + UnsizedReason(detection) +
                    QStringLiteral("; give the size with --capacity"));
        return ExitStatus::Usage;
    }
    state.CapacityKB = static_cast<std::int32_t>(detection.capacityKB);
    // --block replaces only the block; the capacity always comes from detection here.
    state.EraseBlockKB = request.eraseBlockKB.value_or(static_cast<std::int32_t>(detection.blockKB));
    if (auto refusal = SizeRefusal(state.CapacityKB, state.EraseBlockKB, request.operation)) {
        host.Report(QStringLiteral("kestro: the detected chip: ") + *refusal);
        return ExitStatus::Usage;
    }
    return std::nullopt;
}

// Tab-separated, ending with a newline. An empty model list prints "-", and a missing JEDEC id
// prints "-" in the last field.
QString DetectLine(const Detection &detection) {
    const QString models = detection.Models();
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
        .arg(models.isEmpty() ? QStringLiteral("-") : models)
        .arg(detection.capacityKB)
        .arg(detection.blockKB)
        .arg(Id90Text(detection.id90), detection.jedec ? Id9FText(*detection.jedec) : QStringLiteral("-"));
}

// Known has no reason and yields an empty string.
QString UnsizedReason(const Detection &detection) {
    switch (detection.result) {
    case Detection::Result::NoAnswer:
        return QStringLiteral("no chip answered");
    case Detection::Result::NoId:
        return QStringLiteral("the chip gave no id (%1), as a 24Cxx EEPROM gives none").arg(Id90Text(detection.id90));
    case Detection::Result::Ambiguous:
        return QStringLiteral("the chip table's rows for %1 disagree on the size: %2")
            .arg(detection.Ids(), Candidates(detection.rows));
    case Detection::Result::Unknown:
        if (!detection.rows.isEmpty()) {
            return QStringLiteral("the chip table's rows for %1 give no size: %2")
                .arg(detection.Ids(), Candidates(detection.rows));
        }
        if (!detection.jedec)
            return QStringLiteral("%1 is not in the chip table and gave no JEDEC id").arg(detection.Ids());
        return QStringLiteral("%1 is not in the chip table and its JEDEC capacity code %2 gives no size")
            .arg(detection.Ids(),
                 QStringLiteral("%1").arg(detection.jedec->capacityCode, 2, 16, QLatin1Char('0')).toUpper());
    case Detection::Result::BeyondReach: {
        const QString models = detection.Models();
        // Models, when there are any, follow the ids in parentheses.
        return QStringLiteral("%1%2 has %3 KiB in %4 KiB blocks, which the programmer cannot work on")
            .arg(detection.Ids(), models.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(models))
            .arg(detection.capacityKB)
            .arg(detection.blockKB);
    }
    case Detection::Result::Known:
        break;
    }
    return {};
}
