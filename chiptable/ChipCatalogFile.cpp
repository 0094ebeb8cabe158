// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChipCatalogFile.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QFileInfo>

#include "ChipTableDb.h"

namespace {

// Each enumerator indexes both kFieldNames and the column positions that Read fills, and kFields,
// as the count, sizes both arrays.
enum Field { kId90, kId9F, kModel, kCountKB, kBlockKB, kFields };
constexpr std::array<const char *, kFields> kFieldNames{"ID90", "ID9F", "Model", "CountKB", "BlockKB"};

// A positive whole number, stored as integer, as real or as text.
std::optional<std::int64_t> Kilobytes(const QVariant &value) {
    bool ok = false;
    qint64 number = 0;
    // A real value counts only when it is whole and at least 1: 1024.0 gives 1024, while 1024.5 or
    // 0.5 give nothing.
    if (value.typeId() == QMetaType::Double) {
        const double real = value.toDouble();
        // Within the range a double holds every whole number of.
        ok = real >= 1 && real < 0x1p53 && real == std::trunc(real);
        number = ok ? qint64(real) : 0;
    } else if (!value.isNull()) {
        // Integers and text both go through their text form, trimmed: " 512 " gives 512, and "16M"
        // fails to parse and gives nothing.
        number = value.toString().trimmed().toLongLong(&ok);
    }
    // Zero and negative numbers give nothing, as does any value that did not parse.
    if (!ok || number <= 0) return std::nullopt;
    return number;
}

}  // namespace

ChipCatalogFile::ChipCatalogFile(QString path) : path_(std::move(path)) {}

ChipCatalog ChipCatalogFile::Read() const {
    ChipCatalog catalog;
    catalog.path = path_;
    // Checked first, so a missing file is reported as NoFile and not as a failed open.
    if (!QFileInfo(path_).isFile()) {
        catalog.state = ChipCatalog::State::NoFile;
        return catalog;
    }
    // Default limits and read-only access, so a lookup never creates or writes the file.
    ChipTableDb database(path_, {}, ChipTableDb::Access::ReadOnly);
    ChipTable table;
    // Other open failures still give a handle; they come back from database.Read as an error.
    if (!database.HasConnection()) {
        catalog.state = ChipCatalog::State::Unreadable;
        catalog.error = QStringLiteral("Cannot open database");
        return catalog;
    }
    if (const auto error = database.Read(table)) {
        // The SQLite message for a missing table starts "no such table", which separates a file
        // without `ic` from one that cannot be read.
        catalog.state = error->message.startsWith(QLatin1String("no such table")) ? ChipCatalog::State::NoTable
                                                                                  : ChipCatalog::State::Unreadable;
        catalog.error = error->message;
        return catalog;
    }
    // Holds, for each Field, the position of its column in table.columns. Names are matched
    // case-insensitively, so the file's column order does not matter.
    std::array<qsizetype, kFields> columns;
    for (int field = 0; field < kFields; ++field) {
        const QLatin1String name(kFieldNames[field]);
        const auto found = std::find_if(table.columns.cbegin(), table.columns.cend(), [name](const ChipColumn &c) {
            return c.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (found == table.columns.cend()) {
            catalog.state = ChipCatalog::State::Unreadable;
            catalog.error = QStringLiteral("no column %1 in ic").arg(name);
            return catalog;
        }
        columns[field] = found - table.columns.cbegin();
    }
    for (const ChipRecord &record : table.rows) {
        // QList::value gives a null QVariant for a position past the end; that becomes an empty
        // string or no size.
        const auto value = [&](Field field) { return record.values.value(columns[field]); };
        catalog.rows.append({value(kId90).toString(), value(kId9F).toString(), value(kModel).toString(),
                             Kilobytes(value(kCountKB)), Kilobytes(value(kBlockKB))});
    }
    return catalog;
}
