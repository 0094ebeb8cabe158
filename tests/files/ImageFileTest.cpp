// SPDX-License-Identifier: GPL-3.0-or-later
// FileSave on real nodes in a temporary folder (which names are replaced,
// which refused, what stays), and on a file system whose calls fail.
#include "ImageFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "CaseName.h"
#include "FileSystem.h"

namespace {

using named_cases::PrintTo;
using Entries = std::map<QString, QByteArray>;

const QByteArray kOld("old bytes");
// The FullDisk fault lets the first Write call through, so that case needs a save of these bytes
// to make more than one Write call.
const QByteArray kNew = QByteArray(70000, '\xCC');

// Every entry of the folder, links not followed: a file as its bytes, a link
// as "-> " and its target, anything else as "(node)".
Entries EntriesOf(const QString &folder) {
    // System and Hidden make fifos, sockets and dot-files show up, so a stray temporary or backup
    // file breaks the comparison. readlink does not terminate its result, so only `length` bytes
    // are used, and a failed readlink gives an empty target.
    Entries entries;
    QDirIterator found(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    while (found.hasNext()) {
        const QFileInfo entry = found.nextFileInfo();
        if (entry.isSymLink()) {
            char target[PATH_MAX];
            const ssize_t length = readlink(QFile::encodeName(entry.filePath()).constData(), target, sizeof target);
            entries[entry.fileName()] = "-> " + QByteArray(target, length < 0 ? 0 : length);
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            entries[entry.fileName()] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
        } else {
            entries[entry.fileName()] = "(node)";
        }
    }
    return entries;
}

// An ASSERT here leaves only this helper, and the calling test goes on.
void Write(const QDir &folder, const QString &name, const QByteArray &bytes) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void Link(const QDir &folder, const QString &name, const QString &target) {
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder.filePath(name)).constData()), 0);
}

// Binding creates a socket node at the path. The node stays after the descriptor is closed.
void Socket(const QDir &folder, const QString &name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(folder.filePath(name));
    // Strictly less, so the zeroed address keeps a terminator after the path.
    ASSERT_LT(std::size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    close(descriptor);
}

// Saves `bytes` under `name` the way the window and kestro do; the error, if any.
std::optional<FileError> Save(FileSystem &system, const QString &name, const QByteArray &bytes, bool keepBackup) {
    // Begin yields either an error or the FileSave. The first error from Begin, Write or Commit
    // stops the save and is returned, and nullopt means the bytes were committed.
    auto begun = FileSave::Begin(system, QFile::encodeName(name), name);
    if (auto *error = std::get_if<FileError>(&begun)) return *error;
    FileSave &save = *std::get<std::unique_ptr<FileSave>>(begun);
    if (auto error = save.Write(bytes)) return error;
    return save.Commit(keepBackup);
}

// One folder layout, the name saved, and either the folder afterwards or the expected reason for
// refusal.
struct RuleCase {
    std::string name;
    std::function<void(const QDir &)> prepare;
    QString saved;        // relative to the folder unless absolute
    Entries after;        // after a save
    QString reason = {};  // empty: saved
};

class SaveRules : public ::testing::TestWithParam<RuleCase> {
protected:
    QTemporaryDir folder_;
};

// Besides the folder, checks that /dev/null is still a character device with its old inode, so
// saving onto it or onto a link to it did not replace it.
TEST_P(SaveRules, ReplaceTheFinalFileOrRefuseAndLeaveTheNodes) {
    const RuleCase &c = GetParam();
    ASSERT_TRUE(folder_.isValid());
    const QDir here(folder_.path());
    c.prepare(here);
    const Entries before = EntriesOf(here.path());
    struct stat nullBefore {};
    ASSERT_EQ(stat("/dev/null", &nullBefore), 0);
    // Absolute names such as /dev/null are used as they stand.
    const QString name = QDir::isAbsolutePath(c.saved) ? c.saved : here.filePath(c.saved);

    const std::optional<FileError> error = Save(SystemFileSystem(), name, kNew, false);

    if (c.reason.isEmpty()) {
        // The streamed message is evaluated only when the expectation fails, that is when `error`
        // holds a value, so the dereference is reached only then.
        EXPECT_FALSE(error) << error->message.toStdString();
        EXPECT_EQ(EntriesOf(here.path()), c.after);
    } else {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->reason, c.reason);
        // For a refusal name "a.bin" and reason R, the message is "Cannot open
        // <folder>/a.bin.\r\n(R.)".
        EXPECT_EQ(error->message, QStringLiteral("Cannot open %1.\r\n(%2.)").arg(name, c.reason));
        EXPECT_EQ(EntriesOf(here.path()), before);
    }
    struct stat nullAfter {};
    ASSERT_EQ(stat("/dev/null", &nullAfter), 0);
    EXPECT_TRUE(S_ISCHR(nullAfter.st_mode));
    EXPECT_EQ(nullAfter.st_ino, nullBefore.st_ino);
}

// The link cases expect the final file to be replaced and every link to stay a link. Dangling
// links, loops and non-regular nodes are refused with the system's reason text.
INSTANTIATE_TEST_SUITE_P(
    Nodes, SaveRules,
    ::testing::Values(
        RuleCase{"NewFile", [](const QDir &) {}, "a.bin", {{"a.bin", kNew}}},
        RuleCase{"RegularFile", [](const QDir &f) { Write(f, "a.bin", kOld); }, "a.bin", {{"a.bin", kNew}}},
        RuleCase{"ChainOfLinksKeepsTheLinks",
                 [](const QDir &f) {
                     Write(f, "real.bin", kOld);
                     Link(f, "b.bin", "real.bin");
                     Link(f, "a.bin", "b.bin");
                 },
                 "a.bin",
                 {{"a.bin", "-> b.bin"}, {"b.bin", "-> real.bin"}, {"real.bin", kNew}}},
        RuleCase{"DanglingLink",
                 [](const QDir &f) { Link(f, "a.bin", "elsewhere/missing.bin"); },
                 "a.bin",
                 {},
                 "No such file or directory"},
        RuleCase{"DanglingLinkInThisFolder",
                 [](const QDir &f) { Link(f, "a.bin", "missing.bin"); },
                 "a.bin",
                 {},
                 "No such file or directory"},
        RuleCase{"LinkLoop",
                 [](const QDir &f) {
                     // a.bin and b.bin point at each other, so resolving never reaches a file.
                     Link(f, "a.bin", "b.bin");
                     Link(f, "b.bin", "a.bin");
                 },
                 "a.bin",
                 {},
                 "Too many levels of symbolic links"},
        RuleCase{"Fifo",
                 [](const QDir &f) { mkfifo(QFile::encodeName(f.filePath("a.bin")).constData(), 0600); },
                 "a.bin",
                 {},
                 "Not a regular file"},
        RuleCase{"Socket", [](const QDir &f) { Socket(f, "a.bin"); }, "a.bin", {}, "Not a regular file"},
        RuleCase{"Device", [](const QDir &) {}, "/dev/null", {}, "Not a regular file"},
        RuleCase{
            "LinkToADevice", [](const QDir &f) { Link(f, "a.bin", "/dev/null"); }, "a.bin", {}, "Not a regular file"}),
    CaseName());

// Mode 0640 differs from what a fresh file usually gets, so a save that created its file with
// default permissions would show.
TEST(FileSave, KeepsThePermissionsOfTheFileItReplaces) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString name = QDir(folder.path()).filePath("a.bin");
    Write(QDir(folder.path()), "a.bin", kOld);
    ASSERT_EQ(chmod(QFile::encodeName(name).constData(), 0640), 0);
    ASSERT_FALSE(Save(SystemFileSystem(), name, kNew, false));
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(name).constData(), &status), 0);
    // 07777 also keeps the setuid, setgid and sticky bits, so none of them may appear.
    EXPECT_EQ(status.st_mode & 07777, 0640U);
}

// The system's file system, with one call made to fail with `error`.
class FailingFileSystem final : public FileSystem {
public:
    // The one call to fail. Every other call goes to the system's file system unchanged.
    enum class Call { Write, Sync, RenameIntoPlace };
    FailingFileSystem(Call call, int error) : call_(call), error_(error) {}

    int LinkStatus(const QByteArray &path, NodeKind *kind, std::uint32_t *permissions) override {
        return system_.LinkStatus(path, kind, permissions);
    }
    int LinkTarget(const QByteArray &path, QByteArray *target) override {
        return system_.LinkTarget(path, target);
    }
    int RealFolder(const QByteArray &folder, QByteArray *real) override {
        return system_.RealFolder(folder, real);
    }
    int CreateNew(const QByteArray &path, const std::uint32_t *permissions, int *descriptor) override {
        return system_.CreateNew(path, permissions, descriptor);
    }
    // Fails after the first chunk, so a part of the file was written.
    int Write(int descriptor, const char *data, qsizetype size, qsizetype *written) override {
        // The counter is 0 on the first call, so that call is let through. The second and every
        // later call return error_.
        if (call_ == Call::Write && writes_++ > 0) return error_;
        return system_.Write(descriptor, data, size, written);
    }
    int Sync(int descriptor) override {
        return call_ == Call::Sync ? error_ : system_.Sync(descriptor);
    }
    void Close(int descriptor) override {
        system_.Close(descriptor);
    }
    // The rename of the new file: the one from a temporary name.
    int Rename(const QByteArray &from, const QByteArray &to) override {
        // Renames to or from a ".bak" name still succeed, so moving the old file aside and back
        // works, and only the rename of the new file fails.
        if (call_ == Call::RenameIntoPlace && !from.endsWith(".bak") && !to.endsWith(".bak")) return error_;
        return system_.Rename(from, to);
    }
    int Remove(const QByteArray &path) override {
        return system_.Remove(path);
    }
    int OpenRegular(const QByteArray &path, int *descriptor, NodeKind *kind) override {
        return system_.OpenRegular(path, descriptor, kind);
    }
    bool Writable(int descriptor) override {
        return system_.Writable(descriptor);
    }

private:
    FileSystem &system_ = SystemFileSystem();
    Call call_;
    int error_;
    int writes_ = 0;
};

struct FaultCase {
    std::string name;
    FailingFileSystem::Call call;
    int error;
    QString message;  // %1: the name saved
};

class SaveFaults : public ::testing::TestWithParam<FaultCase> {};

// With a backup asked for, so that a failure after the old file was moved
// aside shows whether it is put back.
TEST_P(SaveFaults, LeaveTheOldFileAndNothingElse) {
    // keepBackup is true, yet only the old a.bin may remain: no backup, no temporary file. The
    // reason must be the strerror text of the injected errno.
    const FaultCase &c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir here(folder.path());
    Write(here, "a.bin", kOld);
    FailingFileSystem system(c.call, c.error);

    const std::optional<FileError> error = Save(system, here.filePath("a.bin"), kNew, true);

    ASSERT_TRUE(error);
    // replace, not arg, because a message without %1, such as "Stream write error", must come out
    // unchanged.
    EXPECT_EQ(error->message, QString(c.message).replace(QStringLiteral("%1"), here.filePath("a.bin")));
    EXPECT_EQ(error->reason, QString::fromLocal8Bit(std::strerror(c.error)));
    EXPECT_EQ(EntriesOf(here.path()), (Entries{{"a.bin", kOld}}));
}

// ENOSPC hits the second Write, EIO hits Sync and EXDEV hits the final rename. Only the write
// failure's message leaves out the file name.
INSTANTIATE_TEST_SUITE_P(Calls, SaveFaults,
                         ::testing::Values(FaultCase{"FullDisk", FailingFileSystem::Call::Write, ENOSPC,
                                                     "Stream write error"},
                                           FaultCase{"SyncFails", FailingFileSystem::Call::Sync, EIO,
                                                     "Cannot create file \"%1\". Input/output error"},
                                           FaultCase{"RenameIntoPlaceFails", FailingFileSystem::Call::RenameIntoPlace,
                                                     EXDEV, "Cannot create file \"%1\". Invalid cross-device link"}),
                         CaseName());

}  // namespace
