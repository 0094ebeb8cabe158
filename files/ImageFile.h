// SPDX-License-Identifier: GPL-3.0-or-later
// Whole image files loaded and saved, bytes in and bytes out, with one set of
// rules for the window and kestro: what the name leads to, which nodes are
// refused, the all-or-nothing replacement and the backup.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QString>

class FileSystem;

struct FileError {
    QString message;  // the window's text, shown as it is
    QString reason;   // the system's part alone, for a line of kestro's own
};

// A regular file open for reading, and whether it may also be written.
struct FileToLoad {
    int descriptor = -1;
    bool writable = false;
};

// Opens `path` for loading. Opening a FIFO or a device may wait for ever or
// act on the device, so what was opened is checked, not the name beforehand
// (it could be swapped in between). `shownName` names the file in messages.
std::variant<FileToLoad, FileError> OpenToLoad(FileSystem &system, const QByteArray &path, const QString &shownName);

// Replaces the file a name leads to with new bytes, all or nothing: they go
// to a temporary file beside that file (".kestro-" and six digits, short so
// that a name at the length limit still saves), which is renamed over it
// only at Commit. Links are followed to the final file (links to links too), which is
// replaced while the links stay; a dangling link, a loop of links, a FIFO, a
// socket and a device are refused and stay as they were. The folders are
// resolved by the system, never by cleaning the text, so "link/.." leads
// where the system would go. A save that is not committed leaves nothing.
class FileSave {
public:
    static std::variant<std::unique_ptr<FileSave>, FileError> Begin(FileSystem &system, const QByteArray &path,
                                                                    const QString &shownName);
    ~FileSave();
    FileSave(const FileSave &) = delete;
    FileSave &operator=(const FileSave &) = delete;

    const QString &ShownName() const;
    // Appends the bytes.
    std::optional<FileError> Write(const QByteArray &bytes);
    // Puts the new file in place. With `keepBackup` an old one first becomes
    // its name plus ".bak", replacing an older backup; a failure after that
    // puts it back.
    std::optional<FileError> Commit(bool keepBackup);

private:
    FileSave(FileSystem &system, QString shownName, QByteArray target, bool replaces);

    FileSystem &system_;
    QString shownName_;
    QByteArray target_;
    QByteArray temporary_;
    bool replaces_;
    int descriptor_ = -1;
    bool committed_ = false;
};
