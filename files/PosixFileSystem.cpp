// SPDX-License-Identifier: GPL-3.0-or-later
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileSystem.h"

namespace {

// Sockets, FIFOs and devices are all Other.
NodeKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return NodeKind::Regular;
    if (S_ISDIR(mode)) return NodeKind::Folder;
    if (S_ISLNK(mode)) return NodeKind::Link;
    return NodeKind::Other;
}

class PosixFileSystem final : public FileSystem {
public:
    int LinkStatus(const QByteArray &path, NodeKind *kind, std::uint32_t *permissions) override {
        struct stat status {};
        // lstat reports a link itself, not its target.
        if (lstat(path.constData(), &status) != 0) {
            *kind = NodeKind::Missing;
            // A missing name is no error: the kind is Missing and 0 is returned. Other failures
            // return errno and leave the permissions untouched.
            return errno == ENOENT ? 0 : errno;
        }
        *kind = KindOf(status.st_mode);
        *permissions = status.st_mode & 07777;
        return 0;
    }

    int LinkTarget(const QByteArray &path, QByteArray *target) override {
        char linked[PATH_MAX];
        // readlink writes no NUL, so the returned length bounds the text.
        const ssize_t length = readlink(path.constData(), linked, sizeof linked);
        if (length < 0) return errno;
        *target = QByteArray(linked, length);
        return 0;
    }

    int RealFolder(const QByteArray &folder, QByteArray *real) override {
        char resolved[PATH_MAX];
        // realpath resolves links and ".." as the system does.
        if (realpath(folder.constData(), resolved) == nullptr) return errno;
        *real = resolved;
        return 0;
    }

    int CreateNew(const QByteArray &path, const std::uint32_t *permissions, int *descriptor) override {
        *descriptor = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions ? 0600 : 0666);
        if (*descriptor < 0) return errno;
        if (permissions != nullptr && fchmod(*descriptor, *permissions) != 0) {
            const int error = errno;
            close(*descriptor);
            // On a failed fchmod the new file is removed, so nothing is left behind.
            unlink(path.constData());
            return error;
        }
        return 0;
    }

    int Write(int descriptor, const char *data, qsizetype size, qsizetype *written) override {
        ssize_t done = -1;
        do {
            // Retried when interrupted. One call may write fewer bytes than asked, and `written`
            // says how many.
            done = write(descriptor, data, static_cast<std::size_t>(size));
        } while (done < 0 && errno == EINTR);
        if (done < 0) return errno;
        *written = done;
        return 0;
    }

    int Sync(int descriptor) override {
        return fsync(descriptor) == 0 ? 0 : errno;
    }

    void Close(int descriptor) override {
        close(descriptor);
    }

    // std::rename, never a copy: a fallback to copying could leave two half
    // files where one move was meant.
    int Rename(const QByteArray &from, const QByteArray &to) override {
        return std::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    }

    int Remove(const QByteArray &path) override {
        return unlink(path.constData()) == 0 ? 0 : errno;
    }

    int OpenRegular(const QByteArray &path, int *descriptor, NodeKind *kind) override {
        struct stat status {};
        *descriptor = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (*descriptor < 0) {
            const int error = errno;
            *kind = stat(path.constData(), &status) == 0 ? KindOf(status.st_mode) : NodeKind::Missing;
            return error;
        }
        const int flags = fcntl(*descriptor, F_GETFL);
        // A node that is not regular is closed and 0 is returned with descriptor -1, so callers
        // decide by kind. Clearing O_NONBLOCK makes later reads block normally.
        if (fstat(*descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
            fcntl(*descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            *kind = S_ISDIR(status.st_mode) ? NodeKind::Folder : NodeKind::Other;
            close(*descriptor);
            *descriptor = -1;
            return 0;
        }
        *kind = NodeKind::Regular;
        return 0;
    }

    bool Writable(int descriptor) override {
        // Reopens the descriptor read-write through the Linux /proc path, so the system checks the
        // file's own permissions. The probe is closed at once.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(descriptor);
        const int writable = open(self.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (writable < 0) return false;
        close(writable);
        return true;
    }
};

}  // namespace

FileSystem &SystemFileSystem() {
    // One instance for the program, built on the first call.
    static PosixFileSystem system;
    return system;
}
