// SPDX-License-Identifier: GPL-3.0-or-later
// The chip-model table `ic` of icdata.db, on SQLite's own C API. Text goes to
// and from the file as GBK bytes, the encoding of the files already in use.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QCollator>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

// What an edited field holds, after the declared type of its column.
enum class FieldKind { Integer, Real, Text, Blob };

struct ChipColumn {
    QString name;
    FieldKind kind;
    // The name as the file spells it, for the statements: shown as GBK text,
    // which need not turn back into the same bytes.
    QByteArray identifier;
};

// Values are null (NULL), qlonglong, double, QString or QByteArray (blob).
struct ChipRecord {
    qint64 rowid;
    QVariantList values;
};

struct ChipTable {
    QList<ChipColumn> columns;
    QList<ChipRecord> rows;
};

struct DbError {
    QString message;
    QString statement;

    // The text shown to the operator: the message, an empty line, the statement.
    QString Text() const;
};

// How far the window follows a file it did not make: each bound ends the
// statement with a message, and the window stays with the operator.
struct ChipTableLimits {
    // Rows read, and bytes of the values read, also the most one value may hold.
    qsizetype rows = 100000;
    qint64 bytes = 256 * 1024 * 1024;
    // The time one statement (a read, a write with its triggers) may take.
    std::chrono::milliseconds time{3000};
};

class ChipTableDb {
public:
    enum class Access {
        ReadWrite,  // the window's: a missing file is created
        ReadOnly,   // the lookup's: a missing file stays missing, nothing is written
    };

    // Opens the file, for reading and writing unless asked otherwise. The
    // file's schema is not trusted: it cannot corrupt the file through this
    // connection, nor call functions with side effects from its triggers and
    // views.
    explicit ChipTableDb(const QString &path, ChipTableLimits limits = {}, Access access = Access::ReadWrite);
    ~ChipTableDb();
    ChipTableDb(const ChipTableDb &) = delete;
    ChipTableDb &operator=(const ChipTableDb &) = delete;

    // False only when the library gave no connection handle at all.
    bool HasConnection() const {
        return !noConnection_;
    }

    std::optional<DbError> Read(ChipTable &table);
    std::optional<DbError> Update(const QList<ChipColumn> &columns, const ChipRecord &record);
    std::optional<DbError> Insert(const QList<ChipColumn> &columns, const QVariantList &values, qint64 &rowid);
    std::optional<DbError> Delete(qint64 rowid);

private:
    struct StatementFinalizer {
        void operator()(sqlite3_stmt *statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    // Arms the time limit for the statements stepped while it lives.
    class Clock {
    public:
        explicit Clock(ChipTableDb &database);
        ~Clock();
        Clock(const Clock &) = delete;
        Clock &operator=(const Clock &) = delete;

    private:
        ChipTableDb &database_;
    };

    // The statement compiled on this connection; the error names the text.
    std::optional<DbError> Prepare(const QByteArray &text, Statement &statement) const;
    std::optional<DbError> Execute(const QByteArray &text, const QVariantList &values);
    // True when `ic` has as many columns as a result may: the rowid makes one
    // more.
    bool TooWideForRowid();
    DbError ErrorOf(const QByteArray &statement) const;

    // Owned here, not by the connection, so they outlive it.
    QCollator caseSensitive_;
    QCollator caseInsensitive_;
    sqlite3 *connection_ = nullptr;
    ChipTableLimits limits_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool timedOut_ = false;
    bool noConnection_ = false;
    QString openError_;
};
