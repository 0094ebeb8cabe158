// SPDX-License-Identifier: GPL-3.0-or-later
// The byte image the operator works on, with its change marks, undo history
// and file state. Qt Core only: the hex view paints and edits it, tests drive
// it without a display; the file work is kestro_files'.
#pragma once

#include <exception>
#include <vector>

#include <QByteArray>
#include <QString>

#include "ImageFormats.h"

class QIODevice;

// Raised by the load and save operations; Message() is shown to the operator
// as it is.
class BufferError : public std::exception {
public:
    explicit BufferError(QString message);
    const QString &Message() const;
    const char *what() const noexcept override;

private:
    QString message_;
    QByteArray messageUtf8_;
};

// The changed bytes as stretches of offsets, first included and end not,
// kept sorted and apart. An operator edits a few places of an image of up to
// 16 MiB, and a fill marks a whole selection at once: either stays a short
// list, where a flag per byte would cost a copy of the image's size.
class ChangeMarks {
public:
    struct Stretch {
        qsizetype first;
        qsizetype end;
        bool operator==(const Stretch &) const = default;
    };
    using Stretches = std::vector<Stretch>;

    bool Contains(qsizetype offset) const;
    void Mark(qsizetype first, qsizetype end);
    void Clear();

    // Makes room for `count` new bytes at `offset` and marks the stretches
    // of `markedWithin`, relative to `offset`.
    void Insert(qsizetype offset, qsizetype count, const Stretches &markedWithin);

    // Drops the marks of `count` bytes at `offset`, closes the gap and
    // returns the dropped marks relative to `offset`.
    Stretches Remove(qsizetype offset, qsizetype count);

private:
    // Adds a stretch after the last, joining it when they touch.
    static void Append(Stretches &stretches, Stretch stretch);

    Stretches stretches_;
};

class DataBuffer {
public:
    qsizetype Size() const;
    const QByteArray &Bytes() const;
    bool IsChanged(qsizetype offset) const;
    bool Modified() const;
    const QString &CurrentFileName() const;
    bool ReadOnlyFile() const;
    qsizetype Cursor() const;
    bool CanUndo() const;

    // The operator's edits. Each marks the bytes it writes, sets the modified
    // flag and can be undone; a place outside the buffer (offset above Size()
    // for an insert, at or above Size() otherwise) changes nothing.
    void OverwriteByte(qsizetype offset, char value);
    void InsertBytes(qsizetype offset, const QByteArray &bytes);
    void DeleteBytes(qsizetype offset, qsizetype count);
    // Sets `count` bytes from `offset` to `value`: one step to undo, never
    // merged with the typing that follows.
    void FillBytes(qsizetype offset, qsizetype count, char value);
    // Takes back the latest edit: its bytes and their marks, and puts the
    // cursor on its place. The modified flag stays set.
    void Undo();
    // Clamped to 0..Size().
    void SetCursor(qsizetype offset);

    void LoadBufferFromStream(QIODevice &stream);
    void SaveBufferToStream(QIODevice &stream) const;
    // Loads a regular file only (OpenToLoad). An Intel HEX or S-record file
    // is decoded whole first: one that is malformed or reaches past 16 MiB is
    // refused with its line and leaves the buffer, its state and the current
    // file as they were.
    void LoadBufferFromFile(const QString &fileName, ImageFormat format = ImageFormat::Binary);
    // Saves through FileSave, as kestro does: the file `fileName` leads to
    // (through any links) is replaced only when every byte was written, so a
    // failed save leaves the old file, the buffer and its state as they were.
    // The backup, too, lies beside that file.
    void SaveBufferToFile(const QString &fileName, bool ClearMarks, ImageFormat format = ImageFormat::Binary);

private:
    enum class EditKind { Overwrite, Fill, Insert, Delete };

    // Only what the edit replaced: the old bytes and marks of its place.
    struct UndoRecord {
        EditKind kind;
        qsizetype offset;
        qsizetype length;
        QByteArray oldBytes;
        ChangeMarks::Stretches oldMarks;  // relative to offset
    };

    bool LatestEditCovers(qsizetype offset) const;
    void ForgetEdits();

    QByteArray bytes_;
    ChangeMarks marks_;
    std::vector<UndoRecord> history_;
    QString currentFileName_;
    bool modified_ = false;
    bool readOnlyFile_ = true;
    qsizetype cursor_ = 0;
};
