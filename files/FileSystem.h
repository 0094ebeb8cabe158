// SPDX-License-Identifier: GPL-3.0-or-later
// The operating-system calls of the file routines, so that the routines are
// plain logic over one interface. The build has one backend
// (PosixFileSystem.cpp); tests wrap it to make calls fail. Paths are bytes,
// as the system takes them; errors are the system's error numbers, 0 for
// none.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QtGlobal>

// What a name is, links not followed.
enum class NodeKind { Missing, Regular, Folder, Link, Other };

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The kind of the node and its permission bits.
    virtual int LinkStatus(const QByteArray &path, NodeKind *kind, std::uint32_t *permissions) = 0;
    virtual int LinkTarget(const QByteArray &path, QByteArray *target) = 0;
    // The folder with every link and "." or ".." resolved by the system.
    virtual int RealFolder(const QByteArray &folder, QByteArray *real) = 0;

    // Makes a new file for writing, never one that exists. `permissions` are
    // given to it exactly when set; otherwise 0666 less the umask.
    virtual int CreateNew(const QByteArray &path, const std::uint32_t *permissions, int *descriptor) = 0;
    // Writes at most `size` bytes; `written` receives how many were taken.
    virtual int Write(int descriptor, const char *data, qsizetype size, qsizetype *written) = 0;
    virtual int Sync(int descriptor) = 0;
    virtual void Close(int descriptor) = 0;
    virtual int Rename(const QByteArray &from, const QByteArray &to) = 0;
    virtual int Remove(const QByteArray &path) = 0;

    // Opens for reading without waiting for a writer or acting on a device,
    // and keeps it open only when what was opened is a regular file. `kind`
    // tells what was found when that is not the case (Other for a node that
    // refused the open itself, as a socket does).
    virtual int OpenRegular(const QByteArray &path, int *descriptor, NodeKind *kind) = 0;
    // Whether the opened file may be written, asked of the file itself.
    virtual bool Writable(int descriptor) = 0;
};

// The backend of this build.
FileSystem &SystemFileSystem();
