// SPDX-License-Identifier: GPL-3.0-or-later
// Knowing the chip in the socket: its ids, read with the identify exchange
// and the JEDEC probe, looked up in the chip table, or sized by the JEDEC
// capacity code where the table has no row. The table is read through
// ChipCatalogSource, so the lookup works on any rows and the SQLite file
// stays with the chip table (chiptable/ChipCatalogFile.h).
#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "ChipHost.h"
#include "ProgrammerLink.h"

// Bytes 1 to 3 of the probe's reply.
struct JedecId {
    std::uint8_t manufacturer;
    std::uint8_t memoryType;
    std::uint8_t capacityCode;
    bool operator==(const JedecId &) const = default;
};

// The ids as the program shows them and the chip table holds them: "17C2"
// for the identify reply C2 17, "1820C2" for the probe reply C2 20 18.
QString Id90Text(std::uint16_t id);
QString Id9FText(const JedecId &id);

// The size 2^c bytes of capacity code c, in KiB, for makers that follow the
// convention; nothing for the makers and codes that do not.
std::optional<std::int64_t> JedecCapacityKB(const JedecId &id);

// What the programmer can address: the erase frame carries a one-byte block
// index, and the capacity dialog offers 32 and 64 KiB blocks up to 16384 KiB.
inline constexpr std::int64_t kReachKB = 16384;
inline constexpr std::int64_t kMaxEraseBlocks = 256;
// The block of a size that only the JEDEC code gave.
inline constexpr std::int64_t kJedecBlockKB = 64;

enum class SizeProblem {
    None,
    NotPositive,      // a capacity or block of 0 KiB or less
    AboveReach,       // capacity above kReachKB
    BlockNotOffered,  // a block other than 32 or 64 KiB
    TooManyBlocks,    // more than kMaxEraseBlocks blocks
    NotWholeBlocks,   // erasing: the capacity is not a whole number of blocks
};

// Whether the programmer can work on a chip of this size; `erasing` adds the
// test that only an erase needs.
SizeProblem CheckSize(std::int64_t capacityKB, std::int64_t blockKB, bool erasing);

// One row of the chip table, as the lookup needs it. A size that is not a
// positive whole number reads as nothing.
struct ChipRow {
    QString id90;
    QString id9f;
    QString model;
    std::optional<std::int64_t> capacityKB;
    std::optional<std::int64_t> blockKB;
};

// The chip table's rows, or why there are none.
struct ChipCatalog {
    enum class State { Read, NoFile, NoTable, Unreadable };
    State state = State::Read;
    QString path;
    QString error;  // Unreadable: the database's message
    QList<ChipRow> rows;
};

class ChipCatalogSource {
public:
    virtual ~ChipCatalogSource() = default;
    virtual ChipCatalog Read() const = 0;
};

struct Detection {
    enum class Result {
        NoAnswer,     // the identify exchange failed; identify logged why
        NoId,         // identify read 0000 or FFFF, as a 24Cxx EEPROM gives
        Known,        // size from the table (models named) or the JEDEC code (none)
        Ambiguous,    // the table's rows for the id disagree on the size
        Unknown,      // no row with a size and no usable JEDEC code
        BeyondReach,  // a size was found that the programmer cannot use
    };
    Result result = Result::NoAnswer;
    std::uint16_t id90 = 0;
    std::optional<JedecId> jedec;  // when the probe answered with an id
    // Known and BeyondReach: the models of the table's rows, none when the
    // JEDEC code gave the size. Ambiguous and Unknown: every row that matched.
    QList<ChipRow> rows;
    std::int64_t capacityKB = 0;  // Known, BeyondReach
    std::int64_t blockKB = 0;
    SizeProblem problem = SizeProblem::None;  // BeyondReach
    std::optional<ChipCatalog> catalog;       // when the table was consulted

    // Several models are joined with '/' in table order.
    QString Models() const;
    // "1740EF/16EF", or the identify id alone without a JEDEC id.
    QString Ids() const;
};

// The table's answer for the ids: rows whose ID9F matches, ignoring case,
// else rows whose ID90 matches; rows agreeing on the size are one answer,
// and with no row the JEDEC code may give the size.
Detection LookUpChip(std::uint16_t id90, const std::optional<JedecId> &jedec, const ChipCatalog &catalog);

// Identify (logging what IdentifyChip logs), then, for an id in 1..FFFE, the
// JEDEC probe and the lookup in the catalog.
Detection DetectChip(ChipHost &host, const ProgrammerLink &link, const ChipCatalogSource &source);

// The window's lines for a detection: one about the table when it could not
// be read, then one with the outcome. `capacityInForceKB`, when given, is
// named in the outcome line of a size that is not applied.
QStringList DetectionLines(const Detection &detection, std::optional<std::int64_t> capacityInForceKB);
