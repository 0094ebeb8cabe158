// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChipTableDb.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <QByteArrayList>
#include <QFile>
#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>
#include <sqlite3.h>

namespace {

// The one table every statement names, always passed through Quoted.
const QByteArray kTable = QByteArrayLiteral("ic");

// Instructions between two looks at the clock.
constexpr int kInstructionsPerLook = 1000;

// A fresh encoder per call, so no state carries from one text to the next.
QByteArray ToNarrow(const QString &text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QString FromNarrow(QByteArrayView bytes) {
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

QString FromNarrow(const unsigned char *text, int size) {
    return FromNarrow(QByteArrayView(reinterpret_cast<const char *>(text), size));
}

// Doubles any inner quote: a"b becomes "a""b".
QByteArray Quoted(QByteArray identifier) {
    return '"' + identifier.replace('"', "\"\"") + '"';
}

// Built from a qint64, so the literal holds only digits and a sign.
QByteArray RowidLiteral(qint64 rowid) {
    return "'" + QByteArray::number(rowid) + "'";
}

// Bound by position: a column's name, whatever it holds, never has to be a
// parameter's name.
QByteArray Parameter(qsizetype column) {
    // Column 0 gives "?1", the same index Execute binds values[0] to.
    return '?' + QByteArray::number(column + 1);
}

// SQLite's own rules for the affinity of a declared type; a column without
// type (blob affinity) is still edited as text, there is nothing else to
// type into a cell.
FieldKind KindOfDeclaredType(const char *declared) {
    // For example, "BIGINT" gives Integer, "VARCHAR(20)" gives Text, "" gives Text, and "DOUBLE"
    // or "NUMERIC" fall through to Real. INT is tested first, so a type containing both INT and
    // CHAR is Integer.
    const QString type = QString::fromLatin1(declared).toUpper();
    if (type.contains(QLatin1String("INT"))) return FieldKind::Integer;
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) ||
        type.contains(QLatin1String("TEXT")) || type.isEmpty()) {
        return FieldKind::Text;
    }
    if (type.contains(QLatin1String("BLOB"))) return FieldKind::Blob;
    return FieldKind::Real;
}

// The collation callback: it decodes both sides as GBK and compares them with the QCollator that
// was registered as its user data.
int CompareLocaleAware(void *collator, int leftSize, const void *left, int rightSize, const void *right) {
    return static_cast<const QCollator *>(collator)->compare(
        FromNarrow(QByteArrayView(static_cast<const char *>(left), leftSize)),
        FromNarrow(QByteArrayView(static_cast<const char *>(right), rightSize)));
}

// `type` is asked for before anything that may convert the value.
QVariant ColumnValue(sqlite3_stmt *statement, int column, int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
        // The byte count is asked for after the text, so it counts the text form.
        return QVariant(FromNarrow(sqlite3_column_text(statement, column), sqlite3_column_bytes(statement, column)));
    case SQLITE_BLOB: {
        // Asked for after the blob itself, as SQLite wants.
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, column));
        return QVariant(QByteArray(bytes, sqlite3_column_bytes(statement, column)));
    }
    default:
        return QVariant();
    }
}

int Bind(sqlite3_stmt *statement, int parameter, const QVariant &value) {
    // A null QVariant, such as empty typed text, is bound as NULL.
    if (value.isNull()) {
        return sqlite3_bind_null(statement, parameter);
    }
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, parameter, value.toLongLong());
    case QMetaType::Double:
        return sqlite3_bind_double(statement, parameter, value.toDouble());
    case QMetaType::QByteArray: {
        // constData() is never null, so an empty blob stays a blob.
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob64(statement, parameter, bytes.constData(), sqlite3_uint64(bytes.size()),
                                   SQLITE_TRANSIENT);
    }
    // QString and every other type are bound as GBK bytes. SQLITE_TRANSIENT makes SQLite take its
    // own copy, since `text` dies on return.
    default: {
        const QByteArray text = ToNarrow(value.toString());
        return sqlite3_bind_text64(statement, parameter, text.constData(), sqlite3_uint64(text.size()),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    }
}

}  // namespace

void ChipTableDb::StatementFinalizer::operator()(sqlite3_stmt *statement) const {
    sqlite3_finalize(statement);
}

QString DbError::Text() const {
    return message + QLatin1String("\n\n") + statement;
}

// The collators are members built before the open because the connection keeps pointers to them.
ChipTableDb::ChipTableDb(const QString &path, ChipTableLimits limits, Access access)
    : caseSensitive_(QLocale::system()), caseInsensitive_(QLocale::system()), limits_(limits) {
    caseInsensitive_.setCaseSensitivity(Qt::CaseInsensitive);
    const int flags = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // SQLite can hand back a handle even when the open failed; only a null handle sets
    // noConnection_.
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &connection_, flags, nullptr);
    if (connection_ == nullptr) {
        noConnection_ = true;
        return;
    }
    // Each configuration step runs only while every earlier step returned SQLITE_OK.
    int result = opened;
    if (result == SQLITE_OK) {
        result = sqlite3_db_config(connection_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    }
    if (result == SQLITE_OK) {
        result = sqlite3_db_config(connection_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    }
    if (result == SQLITE_OK) {
        // Statements or a schema that name these collations fail to prepare unless both are
        // registered.
        result = sqlite3_create_collation(connection_, "system", SQLITE_UTF8, &caseSensitive_, CompareLocaleAware);
    }
    if (result == SQLITE_OK) {
        result =
            sqlite3_create_collation(connection_, "systemnocase", SQLITE_UTF8, &caseInsensitive_, CompareLocaleAware);
    }
    // The message is read before the close. After it, connection_ is null, so every later Prepare
    // fails with openError_.
    if (result != SQLITE_OK) {
        openError_ = FromNarrow(QByteArrayView(sqlite3_errmsg(connection_)));
        sqlite3_close(connection_);
        connection_ = nullptr;
        return;
    }
    // SQLITE_LIMIT_LENGTH takes an int, so the byte limit is clamped to INT_MAX; the default of
    // 256 MiB fits.
    sqlite3_limit(connection_, SQLITE_LIMIT_LENGTH, int(std::min<qint64>(limits_.bytes, INT_MAX)));
    // Runs every 1000 virtual machine instructions. A nonzero return interrupts the statement, and
    // timedOut_ records the reason for ErrorOf. With no Clock alive, deadline_ is empty and
    // nothing is interrupted.
    sqlite3_progress_handler(
        connection_, kInstructionsPerLook,
        [](void *self) -> int {
            auto &database = *static_cast<ChipTableDb *>(self);
            database.timedOut_ = database.deadline_ && std::chrono::steady_clock::now() >= *database.deadline_;
            return database.timedOut_ ? 1 : 0;
        },
        this);
}

// With the default limits, the deadline is 3000 ms from now.
ChipTableDb::Clock::Clock(ChipTableDb &database) : database_(database) {
    database_.timedOut_ = false;
    database_.deadline_ = std::chrono::steady_clock::now() + database_.limits_.time;
}

// Clears the deadline so that statements outside a Clock run unbounded.
ChipTableDb::Clock::~Clock() {
    database_.deadline_.reset();
    database_.timedOut_ = false;
}

ChipTableDb::~ChipTableDb() {
    sqlite3_close(connection_);
}

std::optional<DbError> ChipTableDb::Prepare(const QByteArray &text, Statement &statement) const {
    if (connection_ == nullptr) {
        return ErrorOf(text);
    }
    sqlite3_stmt *prepared = nullptr;
    // The null tail pointer means only the first statement in `text` is compiled.
    const int result = sqlite3_prepare_v2(connection_, text.constData(), int(text.size()), &prepared, nullptr);
    // Reset even on failure, when prepared is null, so a statement from an earlier call never
    // survives.
    statement.reset(prepared);
    if (result != SQLITE_OK) {
        return ErrorOf(text);
    }
    return std::nullopt;
}

// The checks go in this order: no connection gives openError_, a timeout gives the time limit, and
// otherwise SQLite's own message is used. timedOut_ comes before errmsg because an interrupted
// statement only reports that it was interrupted.
DbError ChipTableDb::ErrorOf(const QByteArray &statement) const {
    const QString shown = FromNarrow(statement);
    if (connection_ == nullptr) {
        return {openError_, shown};
    }
    if (timedOut_) {
        return {QStringLiteral("interrupted: the statement took more than %1 ms").arg(limits_.time.count()), shown};
    }
    return {FromNarrow(QByteArrayView(sqlite3_errmsg(connection_))), shown};
}

// With the default column limit of 2000, a table of 2000 columns prepares with `select *`, but one
// more column for the rowid is too many.
bool ChipTableDb::TooWideForRowid() {
    Statement everyColumn;
    return !Prepare("select * from " + Quoted(kTable), everyColumn) &&
           sqlite3_column_count(everyColumn.get()) >= sqlite3_limit(connection_, SQLITE_LIMIT_COLUMN, -1);
}

std::optional<DbError> ChipTableDb::Read(ChipTable &table) {
    // The rowid is the last result column, so the fields are every column before it.
    const QByteArray text = "select *, rowid as rowid from " + Quoted(kTable);
    const QString tableName = FromNarrow(kTable);
    Statement statement;
    if (auto error = Prepare(text, statement)) {
        // Checked only after the prepare failed, to replace the bare error with the reason.
        if (TooWideForRowid()) {
            return DbError{QStringLiteral("%1 has %2 columns, too many to read with the rowid")
                               .arg(tableName)
                               .arg(sqlite3_limit(connection_, SQLITE_LIMIT_COLUMN, -1)),
                           error->statement};
        }
        return error;
    }
    // A view may compute rows without end, or at a cost the file does not show.
    if (sqlite3_table_column_metadata(connection_, "main", kTable.constData(), nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr) != SQLITE_OK) {
        return DbError{QStringLiteral("%1 is a view, not a table").arg(tableName), FromNarrow(text)};
    }
    sqlite3_stmt *prepared = statement.get();
    // The last result column is the rowid.
    const int fields = sqlite3_column_count(prepared) - 1;
    ChipTable read;
    for (int column = 0; column < fields; ++column) {
        const char *name = sqlite3_column_name(prepared, column);
        read.columns.append({FromNarrow(QByteArrayView(name)),
                             KindOfDeclaredType(sqlite3_column_decltype(prepared, column)), QByteArray(name)});
    }
    // Only the stepping is timed, not the prepare above.
    const Clock clock(*this);
    qint64 bytes = 0;
    int stepped;
    while ((stepped = sqlite3_step(prepared)) == SQLITE_ROW) {
        // Checked at the start of each further row: with 100000 as the limit, 100000 rows are
        // read, and a 100001st row ends the read with an error.
        if (read.rows.size() == limits_.rows) {
            return DbError{QStringLiteral("%1 has more than %2 rows").arg(tableName).arg(limits_.rows),
                           FromNarrow(text)};
        }
        ChipRecord record{sqlite3_column_int64(prepared, fields), {}};
        for (int column = 0; column < fields; ++column) {
            const int type = sqlite3_column_type(prepared, column);
            // Counted before a value is fetched: a blob of zeros is made only then.
            bytes += type == SQLITE_TEXT || type == SQLITE_BLOB ? sqlite3_column_bytes(prepared, column)
                                                                : qint64(sizeof(qint64));
            if (bytes > limits_.bytes) {
                return DbError{QStringLiteral("%1 holds more than %2 bytes").arg(tableName).arg(limits_.bytes),
                               FromNarrow(text)};
            }
            record.values.append(ColumnValue(prepared, column, type));
        }
        read.rows.append(std::move(record));
    }
    // Any ending other than DONE is an error, including an interrupt. ErrorOf runs while `clock`
    // still lives, so timedOut_ is still set.
    if (stepped != SQLITE_DONE) {
        return ErrorOf(text);
    }
    // `table` is assigned only on success; after a failure the caller's table is unchanged.
    table = std::move(read);
    return std::nullopt;
}

std::optional<DbError> ChipTableDb::Execute(const QByteArray &text, const QVariantList &values) {
    Statement statement;
    if (auto error = Prepare(text, statement)) {
        return error;
    }
    sqlite3_stmt *prepared = statement.get();
    // values[i] goes to parameter i+1, matching Parameter(i).
    for (qsizetype column = 0; column < values.size(); ++column) {
        if (Bind(prepared, int(column + 1), values[column]) != SQLITE_OK) {
            return ErrorOf(text);
        }
    }
    const Clock clock(*this);
    // These statements return no rows, so only DONE is success.
    if (sqlite3_step(prepared) != SQLITE_DONE) {
        return ErrorOf(text);
    }
    return std::nullopt;
}

std::optional<DbError> ChipTableDb::Update(const QList<ChipColumn> &columns, const ChipRecord &record) {
    QByteArrayList assignments;
    for (qsizetype column = 0; column < columns.size(); ++column) {
        // Columns A and B give "A"=?1,"B"=?2, so record.values must follow the same order and
        // count.
        assignments.append(Quoted(columns[column].identifier) + '=' + Parameter(column));
    }
    const QByteArray text =
        "update " + Quoted(kTable) + " set " + assignments.join(',') + " where rowid=" + RowidLiteral(record.rowid);
    return Execute(text, record.values);
}

std::optional<DbError> ChipTableDb::Insert(const QList<ChipColumn> &columns, const QVariantList &values,
                                           qint64 &rowid) {
    QByteArrayList names;
    QByteArrayList parameters;
    for (qsizetype column = 0; column < columns.size(); ++column) {
        names.append(Quoted(columns[column].identifier));
        parameters.append(Parameter(column));
    }
    const QByteArray text =
        "insert into " + Quoted(kTable) + " (" + names.join(',') + ") values (" + parameters.join(',') + ')';
    if (auto error = Execute(text, values)) {
        return error;
    }
    // Read straight after the insert, on the same connection.
    rowid = sqlite3_last_insert_rowid(connection_);
    return std::nullopt;
}

std::optional<DbError> ChipTableDb::Delete(qint64 rowid) {
    return Execute("delete from " + Quoted(kTable) + " where rowid=" + RowidLiteral(rowid), {});
}
