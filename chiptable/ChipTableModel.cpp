// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChipTableModel.h"

#include <algorithm>

ChipTableModel::ChipTableModel(ChipTableDb &database, QObject *parent)
    : QAbstractTableModel(parent), database_(database) {}

// The model is reset only after a successful read. On failure it keeps what it had, and writable_
// starts false.
std::optional<DbError> ChipTableModel::Load() {
    ChipTable table;
    if (auto error = database_.Read(table)) {
        return error;
    }
    beginResetModel();
    columns_ = table.columns;
    rows_.clear();
    for (ChipRecord &record : table.rows) {
        // The values are moved out of the local table rather than copied.
        rows_.append({record.rowid, std::move(record.values)});
    }
    // Any pending edit ends with the reset.
    edit_.reset();
    writable_ = true;
    endResetModel();
    return std::nullopt;
}

int ChipTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int ChipTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant ChipTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) {
        return {};
    }
    const QVariant &value = rows_[index.row()].values[index.column()];
    if (value.isNull()) {
        // NULL shows as empty text, so an editor closed unchanged on a NULL cell gives "", which
        // setData's comparison treats as no change.
        return QString();
    }
    if (value.typeId() == QMetaType::QByteArray) {
        return QStringLiteral("(BLOB)");
    }
    return value.toString();
}

QVariant ChipTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        return columns_[section].name;
    }
    if (edit_ && edit_->row == section) {
        // A row with a rowid is an existing row being changed; a row without one is a new row.
        return rows_[section].rowid ? QStringLiteral("✎") : QStringLiteral("*");
    }
    return QString();
}

Qt::ItemFlags ChipTableModel::flags(const QModelIndex &index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // A picture cannot be typed into a cell; its value is kept and written back.
    if (writable_ && index.isValid() && columns_[index.column()].kind != FieldKind::Blob) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

std::variant<QVariant, QString> ChipTableModel::FieldValue(int column, const QString &typed) const {
    if (typed.isEmpty()) {
        return QVariant();
    }
    bool parsed = false;
    switch (columns_[column].kind) {
    case FieldKind::Integer: {
        // "42" gives 42, while "16M" gives the refusal message instead of a value.
        const qlonglong number = typed.toLongLong(&parsed);
        if (!parsed) return QStringLiteral("'%1' is not a valid integer value").arg(typed);
        return QVariant(number);
    }
    case FieldKind::Real: {
        const double number = typed.toDouble(&parsed);
        if (!parsed) return QStringLiteral("'%1' is not a valid floating point value").arg(typed);
        return QVariant(number);
    }
    // Text columns, and Blob columns, which flags never makes editable.
    default:
        return QVariant(typed);
    }
}

bool ChipTableModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    // Refused for a cell that cannot be edited, or while another row is being edited.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable) || (edit_ && edit_->row != index.row())) {
        return false;
    }
    // An editor closed without a change must not make the row to be written,
    // nor turn a value into the text it is shown as.
    if (value.toString() == data(index, Qt::EditRole).toString()) {
        return true;
    }
    Row &row = rows_[index.row()];
    if (!edit_) {
        // The row as it was before its first change is kept for CancelRow.
        edit_ = Edit{index.row(), row, false};
    }
    auto taken = FieldValue(index.column(), value.toString());
    if (const QString *refusal = std::get_if<QString>(&taken)) {
        // The row is already being edited here, so even a refused value leaves the row's marker
        // shown.
        MarkRow(index.row());
        emit ValueRefused(*refusal);
        return false;
    }
    edit_->modified = true;
    row.values[index.column()] = std::get<QVariant>(std::move(taken));
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    MarkRow(index.row());
    return true;
}

int ChipTableModel::EditingRow() const {
    return edit_ ? edit_->row : -1;
}

bool ChipTableModel::IsBlankNewRow(int row) const {
    return edit_ && edit_->row == row && !rows_[row].rowid && !edit_->modified;
}

void ChipTableModel::MarkRow(int row) {
    emit headerDataChanged(Qt::Vertical, row, row);
}

void ChipTableModel::RemoveRow(int row) {
    // The view moves its current row off the row before it goes, and the
    // window finishes the row it leaves: the row must no longer be the one
    // being edited by then, or it would be written or removed a second time.
    if (edit_ && edit_->row == row) {
        edit_.reset();
    }
    beginRemoveRows(QModelIndex(), row, row);
    rows_.removeAt(row);
    // An edited row below the removed one moves up one place.
    if (edit_ && edit_->row > row) {
        --edit_->row;
    }
    endRemoveRows();
}

std::optional<DbError> ChipTableModel::FinishRow() {
    if (!edit_) {
        return std::nullopt;
    }
    const int row = edit_->row;
    // An unchanged existing row just stops being edited, and an unchanged new row is dropped.
    if (!edit_->modified) {
        if (rows_[row].rowid) {
            edit_.reset();
            MarkRow(row);
        } else {
            RemoveRow(row);
        }
        return std::nullopt;
    }
    Row &written = rows_[row];
    if (written.rowid) {
        // On failure edit_ and the typed values stay, so the row can be finished again or
        // cancelled.
        if (auto error = database_.Update(columns_, {*written.rowid, written.values})) {
            return error;
        }
    } else {
        qint64 rowid = 0;
        if (auto error = database_.Insert(columns_, written.values, rowid)) {
            return error;
        }
        // From now on the row has a rowid, so its next finish is an update.
        written.rowid = rowid;
    }
    edit_.reset();
    MarkRow(row);
    return std::nullopt;
}

void ChipTableModel::CancelRow() {
    if (!edit_) {
        return;
    }
    const int row = edit_->row;
    if (!rows_[row].rowid) {
        RemoveRow(row);
        return;
    }
    rows_[row] = edit_->original;
    edit_.reset();
    emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::DisplayRole, Qt::EditRole});
    MarkRow(row);
}

std::optional<DbError> ChipTableModel::InsertRow(int position) {
    if (!writable_) {
        return std::nullopt;
    }
    const int pending = EditingRow();
    const qsizetype before = rows_.size();
    if (auto error = FinishRow()) {
        return error;
    }
    // When finishing dropped a blank row above the position, the position shifts: a blank row at 2
    // dropped with position 5 gives 4.
    if (rows_.size() < before && pending < position) {
        --position;
    }
    beginInsertRows(QModelIndex(), position, position);
    // One null value per column, so an unchanged new row would hold only NULLs.
    rows_.insert(position, Row{std::nullopt, QVariantList(columns_.size())});
    edit_ = Edit{position, {}, false};
    endInsertRows();
    MarkRow(position);
    return std::nullopt;
}

std::optional<DbError> ChipTableModel::DeleteRows(QList<int> rows) {
    // An edited row outside the deletion is finished first; one inside the deletion is deleted
    // without being written.
    if (edit_ && !rows.contains(edit_->row)) {
        const int pending = edit_->row;
        const bool drops = IsBlankNewRow(pending);
        if (auto error = FinishRow()) {
            return error;
        }
        if (drops) {
            for (int &row : rows) {
                // A dropped blank row shifts every requested row below it up by one.
                if (row > pending) --row;
            }
        }
    }
    // Deleting from the bottom keeps the indices still to go valid, and unique removes repeated
    // rows.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows) {
        // A new row without a rowid is not in the file yet, so it only leaves the model.
        if (const std::optional<qint64> rowid = rows_[row].rowid) {
            if (auto error = database_.Delete(*rowid)) {
                return error;
            }
        }
        RemoveRow(row);
    }
    return std::nullopt;
}
