// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChipDetection.h"

#include <algorithm>
#include <array>

#include "ChipOperations.h"
#include "CommandLink.h"

namespace {

// Makers whose third id byte is not 2^c bytes, so it sizes nothing. A memory
// type of kAnyType stands for all of the maker's parts.
constexpr int kAnyType = -1;
// A maker and a memory type that JedecCapacityKB checks against the two bytes read.
struct NotByCode {
    std::uint8_t manufacturer;
    int memoryType;
};
constexpr std::array<NotByCode, 5> kNotByCode{{
    {0xBF, kAnyType},  // SST, Microchip: a device code (SST25VF016B: BF 25 41)
    {0x1F, kAnyType},  // Atmel, Adesto: family and density in byte 2 (AT25DF321: 1F 47 00)
    {0x89, kAnyType},  // Intel: a device code
    {0x7F, kAnyType},  // a continuation code: the maker's own id follows (PMC)
    {0x01, 0x02},      // Spansion S25FL-A: one below the size (S25FL016A: 01 02 14, 2 MiB)
}};

// 64 KiB to 2 GiB; outside that the byte is not taken for a size (Micron
// counts on from 0x20 for 64 MiB).
constexpr std::uint8_t kFirstCode = 0x10;
constexpr std::uint8_t kLastCode = 0x1F;

// A 0x90 id of all zeros or all ones is reported as NoId, and no 9F probe is made for it.
constexpr std::uint16_t kNoIdLow = 0x0000;
constexpr std::uint16_t kNoIdHigh = 0xFFFF;

// Zero-padded, upper-case hex: Hex(0xC2, 2) gives "C2" and Hex(0x1F, 4) gives "001F".
QString Hex(unsigned value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// Only the catalog side is trimmed, since the read side comes from Hex; letter case is ignored on
// both.
bool SameId(const QString &row, const QString &read) {
    return row.trimmed().compare(read, Qt::CaseInsensitive) == 0;
}

std::optional<JedecId> ProbeJedecId() {
    std::array<std::uint8_t, 4> reply;
    // The four-byte reply must start with the probe's own code byte; a failed send, a failed read
    // or a different first byte means no JEDEC id.
    if (!SendCommand(Command::ProbeId9F, 0xFF, 0xFF, 0) || !ReadReply(reply) ||
        reply[0] != CodeByte(Command::ProbeId9F)) {
        return std::nullopt;
    }
    const JedecId id{reply[1], reply[2], reply[3]};
    // A bus nobody drives reads all ones or all zeros.
    if (id == JedecId{0xFF, 0xFF, 0xFF} || id == JedecId{0x00, 0x00, 0x00}) return std::nullopt;
    return id;
}

QString SizeText(std::int64_t capacityKB, std::int64_t blockKB) {
    return QStringLiteral("容量:%1KB 块大小:%2KB").arg(capacityKB).arg(blockKB);
}

// A missing size prints as "?", as in a model followed by "8192KB/?".
QString RowSize(const ChipRow &row) {
    const auto part = [](const std::optional<std::int64_t> &kb) {
        return kb ? QStringLiteral("%1KB").arg(*kb) : QStringLiteral("?");
    };
    return row.model + QLatin1Char(' ') + part(row.capacityKB) + QLatin1Char('/') + part(row.blockKB);
}

QString Candidates(const QList<ChipRow> &rows) {
    QStringList candidates;
    for (const ChipRow &row : rows) candidates.append(RowSize(row));
    return candidates.join(QStringLiteral("，"));
}

// "芯片型号:MX25L12845 容量:16384KB 块大小:64KB"
QString ModelAndSize(const Detection &detection) {
    // Models is empty when no catalog row matched, which is the case where the size came from the
    // JEDEC code.
    const QString models = detection.Models();
    return QStringLiteral("芯片型号:") + (models.isEmpty() ? QStringLiteral("未知(按JEDEC容量码)") : models) +
           QLatin1Char(' ') + SizeText(detection.capacityKB, detection.blockKB);
}

QString ProblemText(SizeProblem problem) {
    switch (problem) {
    case SizeProblem::NotPositive:
        return QStringLiteral("容量或块大小不是正数");
    case SizeProblem::AboveReach:
        return QStringLiteral("超过编程器的%1KB上限").arg(kReachKB);
    case SizeProblem::BlockNotOffered:
        return QStringLiteral("块大小不是32KB或64KB");
    case SizeProblem::TooManyBlocks:
        return QStringLiteral("擦除块数超过%1").arg(kMaxEraseBlocks);
    case SizeProblem::NotWholeBlocks:
        return QStringLiteral("容量不是块大小的整数倍");
    case SizeProblem::None:
        break;
    }
    return {};
}

// A catalog that was read gives no line at all.
std::optional<QString> CatalogLine(const ChipCatalog &catalog) {
    switch (catalog.state) {
    case ChipCatalog::State::NoFile:
        return QStringLiteral("找不到芯片表%1").arg(catalog.path);
    case ChipCatalog::State::NoTable:
        return QStringLiteral("芯片表%1中没有表ic").arg(catalog.path);
    case ChipCatalog::State::Unreadable:
        return QStringLiteral("读取芯片表%1失败:%2").arg(catalog.path, catalog.error);
    case ChipCatalog::State::Read:
        break;
    }
    return std::nullopt;
}

QString OutcomeLine(const Detection &detection) {
    switch (detection.result) {
    case Detection::Result::NoId:
        return QStringLiteral("芯片没有返回ID(24Cxx EEPROM没有ID)，请设置容量");
    case Detection::Result::Known:
        return ModelAndSize(detection);
    case Detection::Result::BeyondReach:
        return ModelAndSize(detection) + QStringLiteral("，") + ProblemText(detection.problem) +
               QStringLiteral("，未采用");
    case Detection::Result::Ambiguous:
        return QStringLiteral("芯片表中ID %1 的芯片容量不一致:%2，未采用")
            .arg(detection.Ids(), Candidates(detection.rows));
    case Detection::Result::Unknown: {
        // Rows here matched the id, but at least one of capacity and block is missing from them.
        if (!detection.rows.isEmpty()) {
            return QStringLiteral("芯片表中ID %1 的芯片没有容量:%2").arg(detection.Ids(), Candidates(detection.rows));
        }
        const QString noRow = QStringLiteral("芯片表中没有ID %1 的芯片，").arg(detection.Ids());
        if (!detection.jedec) return noRow + QStringLiteral("也没有读到JEDEC ID");
        return noRow + QStringLiteral("JEDEC容量码%1不能换算容量").arg(Hex(detection.jedec->capacityCode, 2));
    }
    case Detection::Result::NoAnswer:
        break;
    }
    // NoAnswer falls through to an empty text, which DetectionLines takes as no outcome line.
    return {};
}

}  // namespace

QString Id90Text(std::uint16_t id) {
    return Hex(id, 4);
}

QString Id9FText(const JedecId &id) {
    // The order is capacity code, then memory type, then maker: code 0x18, type 0x20 and maker
    // 0xC2 give "1820C2".
    return Hex(id.capacityCode, 2) + Hex(id.memoryType, 2) + Hex(id.manufacturer, 2);
}

std::optional<std::int64_t> JedecCapacityKB(const JedecId &id) {
    // A kAnyType row matches every memory type of its maker; the 0x01 row matches memory type 0x02
    // only.
    const bool exception = std::ranges::any_of(kNotByCode, [&id](const NotByCode &maker) {
        return maker.manufacturer == id.manufacturer &&
               (maker.memoryType == kAnyType || maker.memoryType == id.memoryType);
    });
    if (exception || id.capacityCode < kFirstCode || id.capacityCode > kLastCode) return std::nullopt;
    // Worked: code 0x18 gives 1 << 14 = 16384 KB. The range runs from 0x10, which gives 64 KB, to
    // 0x1F, which gives 2097152 KB.
    return std::int64_t{1} << (id.capacityCode - 10);
}

SizeProblem CheckSize(std::int64_t capacityKB, std::int64_t blockKB, bool erasing) {
    // The first failing check is the one reported, so capacity 0 with block 16 is NotPositive, not
    // BlockNotOffered.
    if (capacityKB <= 0 || blockKB <= 0) return SizeProblem::NotPositive;
    if (capacityKB > kReachKB) return SizeProblem::AboveReach;
    if (blockKB != 32 && blockKB != 64) return SizeProblem::BlockNotOffered;
    // Integer division: 100 KB in 64 KB blocks counts as 1 block here. The remainder is judged
    // only when erasing.
    if (capacityKB / blockKB > kMaxEraseBlocks) return SizeProblem::TooManyBlocks;
    if (erasing && capacityKB % blockKB != 0) return SizeProblem::NotWholeBlocks;
    return SizeProblem::None;
}

QString Detection::Ids() const {
    const QString id90 = Id90Text(this->id90);
    // The 9F text, a slash, then the 0x90 text; only the 0x90 text when no JEDEC id was read.
    return jedec ? Id9FText(*jedec) + QLatin1Char('/') + id90 : id90;
}

QString Detection::Models() const {
    QStringList models;
    for (const ChipRow &row : rows) models.append(row.model);
    return models.join(QLatin1Char('/'));
}

Detection LookUpChip(std::uint16_t id90, const std::optional<JedecId> &jedec, const ChipCatalog &catalog) {
    Detection detection;
    detection.id90 = id90;
    detection.jedec = jedec;
    detection.catalog = catalog;
    // Rows are matched on the 9F id first; the 0x90 id is tried only when that finds none or no
    // JEDEC id was read.
    if (jedec) {
        const QString id9f = Id9FText(*jedec);
        for (const ChipRow &row : catalog.rows) {
            if (SameId(row.id9f, id9f)) detection.rows.append(row);
        }
    }
    if (detection.rows.isEmpty()) {
        const QString read = Id90Text(id90);
        for (const ChipRow &row : catalog.rows) {
            if (SameId(row.id90, read)) detection.rows.append(row);
        }
    }

    std::optional<std::int64_t> capacityKB;
    std::optional<std::int64_t> blockKB;
    if (detection.rows.isEmpty()) {
        if (jedec) capacityKB = JedecCapacityKB(*jedec);
        if (capacityKB) blockKB = kJedecBlockKB;
    } else {
        const ChipRow &first = detection.rows.constFirst();
        // The optionals are compared as they stand, so two rows both lacking a capacity agree with
        // each other and the result becomes Unknown below.
        const bool agree = std::ranges::all_of(detection.rows, [&first](const ChipRow &row) {
            return row.capacityKB == first.capacityKB && row.blockKB == first.blockKB;
        });
        if (!agree) {
            detection.result = Detection::Result::Ambiguous;
            return detection;
        }
        capacityKB = first.capacityKB;
        blockKB = first.blockKB;
    }
    if (!capacityKB || !blockKB) {
        detection.result = Detection::Result::Unknown;
        return detection;
    }
    detection.capacityKB = *capacityKB;
    detection.blockKB = *blockKB;
    // With erasing false, NotWholeBlocks is never reported at detection time.
    detection.problem = CheckSize(*capacityKB, *blockKB, false);
    // Sizes are stored even for BeyondReach, so ModelAndSize can show them next to the problem.
    detection.result =
        detection.problem == SizeProblem::None ? Detection::Result::Known : Detection::Result::BeyondReach;
    return detection;
}

Detection DetectChip(ChipHost &host, const ProgrammerLink &link, const ChipCatalogSource &source) {
    const std::optional<std::uint16_t> id = ReadChipId(host, link);
    // No 0x90 id at all returns a default-constructed Detection.
    if (!id) return {};
    if (*id == kNoIdLow || *id == kNoIdHigh) {
        Detection detection;
        detection.result = Detection::Result::NoId;
        detection.id90 = *id;
        return detection;
    }
    const std::optional<JedecId> jedec = ProbeJedecId();
    // The catalog is read anew on every detection.
    return LookUpChip(*id, jedec, source.Read());
}

QStringList DetectionLines(const Detection &detection, std::optional<std::int64_t> capacityInForceKB) {
    QStringList lines;
    if (detection.catalog) {
        if (auto line = CatalogLine(*detection.catalog)) lines.append(*line);
    }
    QString outcome = OutcomeLine(detection);
    // An empty outcome leaves at most the catalog line.
    if (outcome.isEmpty()) return lines;
    const bool applied = detection.result == Detection::Result::Known;
    // For every result but Known, the capacity in force is appended when one is given, since the
    // detected size was not applied.
    if (!applied && capacityInForceKB) outcome += QStringLiteral("；当前容量仍为%1KB").arg(*capacityInForceKB);
    lines.append(outcome);
    return lines;
}
