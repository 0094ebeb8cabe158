// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataBuffer.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <utility>

#include <QBuffer>
#include <QFile>
#include <QIODevice>

#include "FileSystem.h"
#include "ImageFile.h"
#include "ImageFormats.h"

namespace {

// No copy between the buffer and a stream moves more than this at once.
constexpr qsizetype kChunkSize = 61440;

// The largest image the window holds: the largest capacity it offers.
constexpr qsizetype kLargestImage = 16 * 1024 * 1024;

// One stretch over a whole new block, relative to its start: AllOf(4) gives {0, 4}, so InsertBytes
// and FillBytes mark every byte they write.
ChangeMarks::Stretches AllOf(qsizetype count) {
    return {{0, count}};
}

}  // namespace

// The message is converted to UTF-8 once, here, so what() can hand out a pointer that lives as
// long as the exception.
BufferError::BufferError(QString message) : message_(std::move(message)), messageUtf8_(message_.toUtf8()) {}

const QString &BufferError::Message() const {
    return message_;
}

const char *BufferError::what() const noexcept {
    return messageUtf8_.constData();
}

bool ChangeMarks::Contains(qsizetype offset) const {
    // upper_bound finds the first stretch starting after offset. Because stretches are sorted and
    // apart, only the one before it can hold offset. With {2,5} and {8,9}, offset 4 gives {2,5}
    // and is marked, while offset 5 is not, since end is excluded.
    const auto after = std::upper_bound(stretches_.begin(), stretches_.end(), offset,
                                        [](qsizetype value, const Stretch &stretch) { return value < stretch.first; });
    return after != stretches_.begin() && offset < std::prev(after)->end;
}

void ChangeMarks::Mark(qsizetype first, qsizetype end) {
    if (first >= end) {
        return;
    }
    // The stretches that overlap or touch [first, end) become one.
    const auto from = std::lower_bound(stretches_.begin(), stretches_.end(), first,
                                       [](const Stretch &stretch, qsizetype value) { return stretch.end < value; });
    // to is past the last stretch starting at or before end, so a stretch starting exactly at end
    // is joined too. With {0,2}, {5,7}, {10,12} and Mark(2,5), from is {0,2} and to is {10,12},
    // giving {0,7}.
    const auto to = std::upper_bound(from, stretches_.end(), end,
                                     [](qsizetype value, const Stretch &stretch) { return value < stretch.first; });
    Stretch joined{first, end};
    if (from != to) {
        joined = {std::min(first, from->first), std::max(end, std::prev(to)->end)};
    }
    // erase returns the place the joined run came from, so inserting there keeps the list sorted.
    stretches_.insert(stretches_.erase(from, to), joined);
}

void ChangeMarks::Clear() {
    stretches_.clear();
}

void ChangeMarks::Append(Stretches &stretches, Stretch stretch) {
    // Two stretches that only touch would break the rule that stretches stay apart, so they are
    // merged into one.
    if (!stretches.empty() && stretches.back().end == stretch.first) {
        stretches.back().end = stretch.end;
    } else {
        stretches.push_back(stretch);
    }
}

// Stretches wholly before offset stay and those at or after it move up by count. One that
// straddles offset splits around the gap: {2,6} with Insert(4, 3) becomes {2,4} and {7,9}. The
// following Mark calls may then join the pieces again.
void ChangeMarks::Insert(qsizetype offset, qsizetype count, const Stretches &markedWithin) {
    Stretches moved;
    moved.reserve(stretches_.size() + 1);
    for (const Stretch &stretch : stretches_) {
        if (stretch.end <= offset) {
            moved.push_back(stretch);
        } else if (stretch.first >= offset) {
            moved.push_back({stretch.first + count, stretch.end + count});
        } else {
            moved.push_back({stretch.first, offset});
            moved.push_back({offset + count, stretch.end + count});
        }
    }
    stretches_ = std::move(moved);
    for (const Stretch &marked : markedWithin) {
        Mark(offset + marked.first, offset + marked.end);
    }
}

// Inverse of Insert. With {2,4} and {7,9}, Remove(4, 3) keeps {2,4} and shifts {7,9} down to
// {4,6}. Append then merges the two into {2,6}, so the list stays apart.
ChangeMarks::Stretches ChangeMarks::Remove(qsizetype offset, qsizetype count) {
    const qsizetype end = offset + count;
    Stretches removed;
    Stretches kept;
    kept.reserve(stretches_.size());
    for (const Stretch &stretch : stretches_) {
        if (stretch.end <= offset) {
            kept.push_back(stretch);
        } else if (stretch.first >= end) {
            Append(kept, {stretch.first - count, stretch.end - count});
        } else {
            // The dropped part is stored relative to offset, so Undo can put it back through
            // Insert at the same place.
            removed.push_back({std::max(stretch.first, offset) - offset, std::min(stretch.end, end) - offset});
            if (stretch.first < offset) kept.push_back({stretch.first, offset});
            // Append joins this tail with the head pushed just before it: {2,9} with Remove(4, 3)
            // gives a head of {2,4} and a tail of {4,6}, kept as {2,6}.
            if (stretch.end > end) Append(kept, {offset, stretch.end - count});
        }
    }
    stretches_ = std::move(kept);
    return removed;
}

qsizetype DataBuffer::Size() const {
    return bytes_.size();
}

const QByteArray &DataBuffer::Bytes() const {
    return bytes_;
}

bool DataBuffer::IsChanged(qsizetype offset) const {
    return marks_.Contains(offset);
}

bool DataBuffer::Modified() const {
    return modified_;
}

const QString &DataBuffer::CurrentFileName() const {
    return currentFileName_;
}

bool DataBuffer::ReadOnlyFile() const {
    return readOnlyFile_;
}

qsizetype DataBuffer::Cursor() const {
    return cursor_;
}

bool DataBuffer::CanUndo() const {
    return !history_.empty();
}

// Typing two nibbles into one byte, or typing into bytes just inserted, is
// one step for the operator and needs no record of its own.
bool DataBuffer::LatestEditCovers(qsizetype offset) const {
    if (history_.empty()) {
        return false;
    }
    const UndoRecord &latest = history_.back();
    const bool typed = latest.kind == EditKind::Overwrite || latest.kind == EditKind::Insert;
    // Fill is left out, so typing after a fill gets its own record. Example: after inserting 3
    // bytes at 10, typing over 11 adds no record, and one Undo removes the inserted bytes with the
    // typing.
    return typed && offset >= latest.offset && offset < latest.offset + latest.length;
}

void DataBuffer::OverwriteByte(qsizetype offset, char value) {
    if (offset < 0 || offset >= Size()) {
        return;
    }
    // The record holds the byte and mark from before the first nibble. The second nibble finds
    // this record and adds none, so Undo restores the byte as it was before both nibbles.
    if (!LatestEditCovers(offset)) {
        ChangeMarks::Stretches oldMark;
        if (marks_.Contains(offset)) {
            // The byte's old mark is kept relative to offset, as {0,1}. When the byte was
            // unmarked, the list stays empty and Undo leaves it unmarked.
            oldMark.push_back({0, 1});
        }
        history_.push_back({EditKind::Overwrite, offset, 1, QByteArray(1, bytes_[offset]), std::move(oldMark)});
    }
    bytes_[offset] = value;
    marks_.Mark(offset, offset + 1);
    modified_ = true;
}

void DataBuffer::InsertBytes(qsizetype offset, const QByteArray &bytes) {
    if (offset < 0 || offset > Size() || bytes.isEmpty()) {
        return;
    }
    // An insert saves no old bytes, because undoing it only removes length bytes at offset.
    history_.push_back({EditKind::Insert, offset, bytes.size(), {}, {}});
    bytes_.insert(offset, bytes);
    marks_.Insert(offset, bytes.size(), AllOf(bytes.size()));
    modified_ = true;
}

void DataBuffer::DeleteBytes(qsizetype offset, qsizetype count) {
    if (offset < 0 || count <= 0 || offset + count > Size()) {
        return;
    }
    // The fields are built in order, so the old bytes and their dropped marks are taken before
    // bytes_.remove shortens the array.
    history_.push_back({EditKind::Delete, offset, count, bytes_.mid(offset, count), marks_.Remove(offset, count)});
    bytes_.remove(offset, count);
    // Keeps the cursor inside the buffer: with the cursor at 100, deleting 10 of 100 bytes moves
    // it to 90.
    if (cursor_ > Size()) {
        cursor_ = Size();
    }
    modified_ = true;
}

void DataBuffer::FillBytes(qsizetype offset, qsizetype count, char value) {
    if (offset < 0 || count <= 0 || offset + count > Size()) {
        return;
    }
    // The old marks of the range are taken out and kept for Undo, then Insert of the same count
    // puts the whole range back as marked. The size never changes, so memset can write in place.
    history_.push_back({EditKind::Fill, offset, count, bytes_.mid(offset, count), marks_.Remove(offset, count)});
    std::memset(bytes_.data() + offset, value, static_cast<std::size_t>(count));
    marks_.Insert(offset, count, AllOf(count));
    modified_ = true;
}

void DataBuffer::Undo() {
    if (history_.empty()) {
        return;
    }
    // The record is moved out before pop_back, because a reference to back() would dangle after
    // it.
    const UndoRecord latest = std::move(history_.back());
    history_.pop_back();
    switch (latest.kind) {
    case EditKind::Overwrite:
    case EditKind::Fill:
        // The length is the same before and after, so replace restores the old bytes in place.
        // Dropping the marks and then inserting oldMarks brings back exactly the marks from before
        // the edit.
        bytes_.replace(latest.offset, latest.length, latest.oldBytes);
        marks_.Remove(latest.offset, latest.length);
        marks_.Insert(latest.offset, latest.length, latest.oldMarks);
        break;
    case EditKind::Insert:
        bytes_.remove(latest.offset, latest.length);
        marks_.Remove(latest.offset, latest.length);
        break;
    case EditKind::Delete:
        bytes_.insert(latest.offset, latest.oldBytes);
        marks_.Insert(latest.offset, latest.length, latest.oldMarks);
        break;
    }
    // std::min keeps the cursor at or below Size() after the bytes change.
    cursor_ = std::min(latest.offset, Size());
}

void DataBuffer::SetCursor(qsizetype offset) {
    cursor_ = std::clamp(offset, qsizetype{0}, Size());
}

// The cursor and the file name are left alone; each caller sets them itself.
void DataBuffer::ForgetEdits() {
    history_.clear();
    marks_.Clear();
    modified_ = false;
}

void DataBuffer::LoadBufferFromStream(QIODevice &stream) {
    // Emptied before any read, so a failure partway never leaves a mix of old and new bytes.
    bytes_.clear();
    try {
        if (!stream.seek(0)) {
            throw BufferError(QStringLiteral("Stream read error"));
        }
        // typeid matches QBuffer exactly, so a class derived from it takes the chunked path.
        if (typeid(stream) == typeid(QBuffer) && stream.isReadable()) {
            // A memory stream hands its bytes over shared, not copied: copying
            // a whole chip's image would hold the window up at the end of a read.
            bytes_ = static_cast<QBuffer &>(stream).buffer();
            // Leaves the stream at its end, where a chunked read of the whole stream would also
            // leave it.
            stream.seek(stream.size());
        } else {
            // Read in chunks of up to 61440 bytes: 150000 bytes come in as 61440, 61440 and 27120.
            // Any short read throws.
            bytes_.resize(stream.size());
            for (qsizetype done = 0; done < Size();) {
                const qsizetype wanted = std::min(kChunkSize, Size() - done);
                if (stream.read(bytes_.data() + done, wanted) != wanted) {
                    throw BufferError(QStringLiteral("Stream read error"));
                }
                done += wanted;
            }
        }
    } catch (...) {
        // On any failure the buffer ends empty, with no edits, the cursor at 0 and no file name,
        // and the exception goes on to the caller.
        ForgetEdits();
        cursor_ = 0;
        bytes_.clear();
        currentFileName_.clear();
        throw;
    }
    ForgetEdits();
    cursor_ = 0;
}

void DataBuffer::SaveBufferToStream(QIODevice &stream) const {
    // A short write throws at once; the chunks written before it stay in the stream.
    for (qsizetype done = 0; done < Size();) {
        const qsizetype wanted = std::min(kChunkSize, Size() - done);
        if (stream.write(bytes_.constData() + done, wanted) != wanted) {
            throw BufferError(QStringLiteral("Stream write error"));
        }
        done += wanted;
    }
}

void DataBuffer::LoadBufferFromFile(const QString &fileName, ImageFormat format) {
    readOnlyFile_ = true;
    auto opened = OpenToLoad(SystemFileSystem(), QFile::encodeName(fileName), fileName);
    // OpenToLoad returns either a FileError or a FileToLoad. The error's message is passed on
    // unchanged.
    if (const auto *error = std::get_if<FileError>(&opened)) throw BufferError(error->message);
    const FileToLoad loaded = std::get<FileToLoad>(opened);
    QFile file;
    // With AutoCloseHandle the QFile closes the descriptor itself. When open fails it never took
    // the descriptor, so it is closed here.
    if (!file.open(loaded.descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        SystemFileSystem().Close(loaded.descriptor);
        throw BufferError(QStringLiteral("Cannot open %1.\r\n(%2.)").arg(fileName, file.errorString()));
    }
    readOnlyFile_ = !loaded.writable;
    if (format == ImageFormat::Binary) {
        // A binary read that fails empties the buffer and clears the file name, through
        // LoadBufferFromStream.
        LoadBufferFromStream(file);
    } else {
        // Decoded whole before the buffer is touched, so a refused file
        // leaves it as it was.
        const QByteArray content = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            throw BufferError(QStringLiteral("Stream read error"));
        }
        QByteArray image;
        try {
            // kLargestImage caps the decoded image at 16 MiB. ImageFileError is turned into
            // BufferError so callers catch a single type.
            image = DecodeImage(format, content, fileName, kLargestImage);
        } catch (const ImageFileError &refused) {
            throw BufferError(refused.Message());
        }
        // A QBuffer over the decoded bytes takes the shared path in LoadBufferFromStream, so the
        // image is not copied a second time.
        QBuffer decoded(&image);
        decoded.open(QIODevice::ReadOnly);
        LoadBufferFromStream(decoded);
    }
    // Reached only when no step above threw, so a failed load never records the name.
    currentFileName_ = fileName;
}

void DataBuffer::SaveBufferToFile(const QString &fileName, bool ClearMarks, ImageFormat format) {
    // The names are compared as strings, exactly as given.
    const bool overCurrentFile = fileName == currentFileName_;
    if (overCurrentFile && readOnlyFile_) {
        throw BufferError(QStringLiteral("Cannot save readonly file %1.").arg(fileName));
    }
    auto begun = FileSave::Begin(SystemFileSystem(), QFile::encodeName(fileName), fileName);
    if (const auto *error = std::get_if<FileError>(&begun)) throw BufferError(error->message);
    FileSave &save = *std::get<std::unique_ptr<FileSave>>(begun);
    if (auto error = save.Write(EncodeImage(format, bytes_))) throw BufferError(error->message);
    // Commit is told whether this save replaces the current file while the buffer holds edits.
    if (auto error = save.Commit(overCurrentFile && modified_)) throw BufferError(error->message);

    // Without ClearMarks the marks, history, modified flag and current file name stay as they
    // were.
    if (ClearMarks) {
        ForgetEdits();
        readOnlyFile_ = false;
        currentFileName_ = fileName;
    }
}
