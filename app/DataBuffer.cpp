#include "DataBuffer.h"

#include <algorithm>
#include <numeric>
#include <typeinfo>
#include <utility>

#include <QBuffer>
#include <QFile>
#include <QIODevice>

#include "FileSystem.h"
#include "ImageFile.h"

namespace {

// No copy between the buffer and a stream moves more than this at once.
constexpr qsizetype kChunkSize = 61440;

std::vector<qsizetype> AllOf(qsizetype count) {
    std::vector<qsizetype> relative(static_cast<std::size_t>(count));
    std::iota(relative.begin(), relative.end(), qsizetype{0});
    return relative;
}

}  // namespace

BufferError::BufferError(QString message) : message_(std::move(message)), messageUtf8_(message_.toUtf8()) {}

const QString &BufferError::Message() const {
    return message_;
}

const char *BufferError::what() const noexcept {
    return messageUtf8_.constData();
}

bool ChangeMarks::Contains(qsizetype offset) const {
    return std::binary_search(offsets_.begin(), offsets_.end(), offset);
}

void ChangeMarks::Set(qsizetype offset, bool changed) {
    const auto place = std::lower_bound(offsets_.begin(), offsets_.end(), offset);
    const bool present = place != offsets_.end() && *place == offset;
    if (changed && !present) {
        offsets_.insert(place, offset);
    } else if (!changed && present) {
        offsets_.erase(place);
    }
}

void ChangeMarks::Clear() {
    offsets_.clear();
}

void ChangeMarks::Insert(qsizetype offset, qsizetype count, const std::vector<qsizetype> &markedWithin) {
    const auto place = std::lower_bound(offsets_.begin(), offsets_.end(), offset);
    std::for_each(place, offsets_.end(), [count](qsizetype &marked) { marked += count; });
    std::vector<qsizetype> inserted;
    inserted.reserve(markedWithin.size());
    for (const qsizetype relative : markedWithin) {
        inserted.push_back(offset + relative);
    }
    offsets_.insert(place, inserted.begin(), inserted.end());
}

std::vector<qsizetype> ChangeMarks::Remove(qsizetype offset, qsizetype count) {
    const auto first = std::lower_bound(offsets_.begin(), offsets_.end(), offset);
    const auto last = std::lower_bound(first, offsets_.end(), offset + count);
    std::vector<qsizetype> removed;
    removed.reserve(static_cast<std::size_t>(last - first));
    for (auto marked = first; marked != last; ++marked) {
        removed.push_back(*marked - offset);
    }
    std::for_each(last, offsets_.end(), [count](qsizetype &marked) { marked -= count; });
    offsets_.erase(first, last);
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
    return latest.kind != EditKind::Delete && offset >= latest.offset && offset < latest.offset + latest.length;
}

void DataBuffer::OverwriteByte(qsizetype offset, char value) {
    if (offset < 0 || offset >= Size()) {
        return;
    }
    if (!LatestEditCovers(offset)) {
        std::vector<qsizetype> oldMark;
        if (marks_.Contains(offset)) {
            oldMark.push_back(0);
        }
        history_.push_back({EditKind::Overwrite, offset, 1, QByteArray(1, bytes_[offset]), std::move(oldMark)});
    }
    bytes_[offset] = value;
    marks_.Set(offset, true);
    modified_ = true;
}

void DataBuffer::InsertBytes(qsizetype offset, const QByteArray &bytes) {
    if (offset < 0 || offset > Size() || bytes.isEmpty()) {
        return;
    }
    history_.push_back({EditKind::Insert, offset, bytes.size(), {}, {}});
    bytes_.insert(offset, bytes);
    marks_.Insert(offset, bytes.size(), AllOf(bytes.size()));
    modified_ = true;
}

void DataBuffer::DeleteBytes(qsizetype offset, qsizetype count) {
    if (offset < 0 || count <= 0 || offset + count > Size()) {
        return;
    }
    history_.push_back({EditKind::Delete, offset, count, bytes_.mid(offset, count), marks_.Remove(offset, count)});
    bytes_.remove(offset, count);
    if (cursor_ > Size()) {
        cursor_ = Size();
    }
    modified_ = true;
}

void DataBuffer::Undo() {
    if (history_.empty()) {
        return;
    }
    const UndoRecord latest = std::move(history_.back());
    history_.pop_back();
    switch (latest.kind) {
    case EditKind::Overwrite:
        bytes_[latest.offset] = latest.oldBytes[0];
        marks_.Set(latest.offset, !latest.oldMarks.empty());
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
    cursor_ = std::min(latest.offset, Size());
}

void DataBuffer::SetCursor(qsizetype offset) {
    cursor_ = std::clamp(offset, qsizetype{0}, Size());
}

void DataBuffer::ForgetEdits() {
    history_.clear();
    marks_.Clear();
    modified_ = false;
}

void DataBuffer::LoadBufferFromStream(QIODevice &stream) {
    bytes_.clear();
    try {
        if (!stream.seek(0)) {
            throw BufferError(QStringLiteral("Stream read error"));
        }
        if (typeid(stream) == typeid(QBuffer) && stream.isReadable()) {
            // A memory stream hands its bytes over shared, not copied: copying
            // a whole chip's image would hold the window up at the end of a read.
            bytes_ = static_cast<QBuffer &>(stream).buffer();
            stream.seek(stream.size());
        } else {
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
    for (qsizetype done = 0; done < Size();) {
        const qsizetype wanted = std::min(kChunkSize, Size() - done);
        if (stream.write(bytes_.constData() + done, wanted) != wanted) {
            throw BufferError(QStringLiteral("Stream write error"));
        }
        done += wanted;
    }
}

void DataBuffer::LoadBufferFromFile(const QString &fileName) {
    readOnlyFile_ = true;
    auto opened = OpenToLoad(SystemFileSystem(), QFile::encodeName(fileName), fileName);
    if (const auto *error = std::get_if<FileError>(&opened)) throw BufferError(error->message);
    const FileToLoad loaded = std::get<FileToLoad>(opened);
    QFile file;
    if (!file.open(loaded.descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        SystemFileSystem().Close(loaded.descriptor);
        throw BufferError(QStringLiteral("Cannot open %1.\r\n(%2.)").arg(fileName, file.errorString()));
    }
    readOnlyFile_ = !loaded.writable;
    LoadBufferFromStream(file);
    currentFileName_ = fileName;
}

void DataBuffer::SaveBufferToFile(const QString &fileName, bool ClearMarks) {
    const bool overCurrentFile = fileName == currentFileName_;
    if (overCurrentFile && readOnlyFile_) {
        throw BufferError(QStringLiteral("Cannot save readonly file %1.").arg(fileName));
    }
    auto begun = FileSave::Begin(SystemFileSystem(), QFile::encodeName(fileName), fileName);
    if (const auto *error = std::get_if<FileError>(&begun)) throw BufferError(error->message);
    FileSave &save = *std::get<std::unique_ptr<FileSave>>(begun);
    if (auto error = save.Write(bytes_)) throw BufferError(error->message);
    if (auto error = save.Commit(overCurrentFile && modified_)) throw BufferError(error->message);

    if (ClearMarks) {
        ForgetEdits();
        readOnlyFile_ = false;
        currentFileName_ = fileName;
    }
}
