// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageFile.h"

#include <algorithm>
#include <cerrno>

#include <QFile>
#include <QRandomGenerator>
#include <QtGlobal>

#include "FileSystem.h"

namespace {

// No copy to a file moves more than this at once.
constexpr qsizetype kChunkSize = 61440;

// As many links as the system itself follows in one name.
constexpr int kMostLinksFollowed = 40;

// Tries at a free temporary name before giving up.
constexpr int kTemporaryNameTries = 100;

const QString kNotRegular = QStringLiteral("Not a regular file");

// The message is shown to the user, and the bare reason is also kept in the error's second field.
FileError CannotOpen(const QString &name, const QString &reason) {
    return {QStringLiteral("Cannot open %1.\r\n(%2.)").arg(name, reason), reason};
}

FileError CannotCreate(const QString &name, const QString &reason) {
    return {QStringLiteral("Cannot create file \"%1\". %2").arg(name, reason), reason};
}

QString SystemText(int error) {
    return qt_error_string(error);
}

// The file a save replaces: `target`, with `exists` telling whether there is
// one, or why there may be none.
struct Resolved {
    // `target` is the real path after any links. `permissions` is meaningful only when `exists` is
    // true.
    QByteArray target;
    bool exists = false;
    std::uint32_t permissions = 0;
};

// Follows links by hand, at most 40 of them, resolving each folder through RealFolder, so a save
// replaces the file a link points to and leaves the link itself in place. A relative link target
// is joined to the link's real folder and resolved on the next round. For example, "a/out"
// pointing to "../b/x" becomes "<real a>/../b/x", whose folder RealFolder then settles.
std::variant<Resolved, FileError> Resolve(FileSystem &system, const QByteArray &given, const QString &shownName) {
    QByteArray path = given;
    for (int links = 0; links <= kMostLinksFollowed; ++links) {
        const qsizetype slash = path.lastIndexOf('/');
        // With no slash the folder is "."; for "/name" it is "/", since left(0) would be empty.
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
        QByteArray inFolder;
        if (const int error = system.RealFolder(folder, &inFolder); error != 0) {
            // Creating the file names the missing folder, unless a link led there.
            if (links == 0) return Resolved{given};
            return CannotOpen(shownName, SystemText(error));
        }
        if (!inFolder.endsWith('/')) inFolder += '/';
        path = inFolder + path.mid(slash + 1);
        NodeKind kind = NodeKind::Missing;
        std::uint32_t permissions = 0;
        if (const int error = system.LinkStatus(path, &kind, &permissions); error != 0) {
            return CannotCreate(shownName, SystemText(error));
        }
        switch (kind) {
        case NodeKind::Missing:
            // A missing name is a new file only when it was given directly; a link that leads
            // nowhere is refused.
            if (links > 0) return CannotOpen(shownName, SystemText(ENOENT));
            return Resolved{path};
        case NodeKind::Regular:
            return Resolved{path, true, permissions};
        case NodeKind::Folder:
            return CannotCreate(shownName, QStringLiteral("Filename refers to a directory"));
        case NodeKind::Other:
            return CannotOpen(shownName, kNotRegular);
        case NodeKind::Link:
            break;
        }
        QByteArray linked;
        if (const int error = system.LinkTarget(path, &linked); error != 0) {
            return CannotOpen(shownName, SystemText(error));
        }
        path = linked.startsWith('/') ? linked : inFolder + linked;
    }
    // Reached after 41 rounds in which every name was a link.
    return CannotOpen(shownName, SystemText(ELOOP));
}

// Short and apart from the target's name, so that a name at the length
// limit still saves.
QByteArray TemporaryNameBeside(const QByteArray &target) {
    // A six-digit zero-padded suffix: 42 gives ".kestro-000042", in the target's folder so the
    // final rename stays within one folder.
    const quint32 suffix = QRandomGenerator::global()->generate() % 1000000;
    return target.left(target.lastIndexOf('/') + 1) + ".kestro-" + QByteArray::number(suffix).rightJustified(6, '0');
}

}  // namespace

// An open error for a node that refused the open is reported as not a regular file; otherwise the
// system's own text is used. A successful open still checks the kind, giving a folder its own
// message.
std::variant<FileToLoad, FileError> OpenToLoad(FileSystem &system, const QByteArray &path, const QString &shownName) {
    FileToLoad file;
    NodeKind kind = NodeKind::Missing;
    const int error = system.OpenRegular(path, &file.descriptor, &kind);
    if (error != 0) {
        return CannotOpen(shownName, kind == NodeKind::Other ? kNotRegular : SystemText(error));
    }
    if (kind == NodeKind::Folder) return CannotOpen(shownName, QStringLiteral("file to open is a directory"));
    if (kind != NodeKind::Regular) return CannotOpen(shownName, kNotRegular);
    file.writable = system.Writable(file.descriptor);
    return file;
}

// Only EEXIST retries with a new random name, up to 100 times; any other error stops at once. On
// failure, the descriptor and temporary name are cleared so the destructor neither closes nor
// removes anything.
std::variant<std::unique_ptr<FileSave>, FileError> FileSave::Begin(FileSystem &system, const QByteArray &path,
                                                                   const QString &shownName) {
    auto resolved = Resolve(system, path, shownName);
    if (auto *error = std::get_if<FileError>(&resolved)) return *error;
    const Resolved &target = std::get<Resolved>(resolved);
    std::unique_ptr<FileSave> save(new FileSave(system, shownName, target.target, target.exists));
    int error = EEXIST;
    for (int tries = 0; error == EEXIST && tries < kTemporaryNameTries; ++tries) {
        save->temporary_ = TemporaryNameBeside(target.target);
        // The new file keeps the old one's permissions.
        error = system.CreateNew(save->temporary_, target.exists ? &target.permissions : nullptr, &save->descriptor_);
    }
    if (error != 0) {
        save->descriptor_ = -1;
        save->temporary_.clear();
        return CannotCreate(shownName, SystemText(error));
    }
    return save;
}

FileSave::FileSave(FileSystem &system, QString shownName, QByteArray target, bool replaces)
    : system_(system), shownName_(std::move(shownName)), target_(std::move(target)), replaces_(replaces) {}

// An uncommitted save removes its temporary file, so a failed write or commit leaves no temporary
// behind.
FileSave::~FileSave() {
    if (descriptor_ >= 0) system_.Close(descriptor_);
    if (!committed_ && !temporary_.isEmpty()) system_.Remove(temporary_);
}

const QString &FileSave::ShownName() const {
    return shownName_;
}

// Writes in chunks of at most 61440 bytes until all are taken. A call that takes no bytes without
// an error is reported as ENOSPC instead of looping forever.
std::optional<FileError> FileSave::Write(const QByteArray &bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        qsizetype written = 0;
        const int error =
            system_.Write(descriptor_, bytes.constData() + done, std::min(kChunkSize, bytes.size() - done), &written);
        if (error != 0 || written <= 0) {
            return FileError{QStringLiteral("Stream write error"), SystemText(error != 0 ? error : ENOSPC)};
        }
        done += written;
    }
    return std::nullopt;
}

// The data is synced before any rename, and the descriptor is closed and set to -1 even when the
// sync fails, so the destructor does not close it again.
std::optional<FileError> FileSave::Commit(bool keepBackup) {
    const int synced = system_.Sync(descriptor_);
    system_.Close(descriptor_);
    descriptor_ = -1;
    if (synced != 0) return CannotCreate(shownName_, SystemText(synced));

    // A backup is made only when an existing file is replaced, and an old ".bak" of any kind is
    // removed first.
    const bool backup = keepBackup && replaces_;
    const QByteArray backupName = target_ + ".bak";
    if (backup) {
        const QString shownBackup = QFile::decodeName(backupName);
        NodeKind kind = NodeKind::Missing;
        std::uint32_t permissions = 0;
        system_.LinkStatus(backupName, &kind, &permissions);
        if (kind != NodeKind::Missing) {
            if (const int error = system_.Remove(backupName); error != 0) {
                return FileError{
                    QStringLiteral("Cannot delete previous backup %1. (%2)").arg(shownBackup, SystemText(error)),
                    SystemText(error)};
            }
        }
        if (const int error = system_.Rename(target_, backupName); error != 0) {
            return FileError{QStringLiteral("Cannot create backup %1. (%2)").arg(shownBackup, SystemText(error)),
                             SystemText(error)};
        }
    }
    // If the final rename fails, the backup is renamed back into place. committed_ stays false, so
    // the destructor deletes the temporary.
    if (const int error = system_.Rename(temporary_, target_); error != 0) {
        if (backup) system_.Rename(backupName, target_);
        return CannotCreate(shownName_, SystemText(error));
    }
    committed_ = true;
    return std::nullopt;
}
