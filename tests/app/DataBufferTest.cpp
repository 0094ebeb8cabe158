// SPDX-License-Identifier: GPL-3.0-or-later
// The data buffer model on real files in a temporary folder: what reaches the
// disk, which backups appear, and what a failed load or save leaves behind.
#include "DataBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "BufferTesting.h"
#include "CaseName.h"
#include "FileSizeLimit.h"
#include "QtPrinters.h"

namespace {

using named_cases::PrintTo;

// The round-trip sizes and the file-size limits below sit one byte either side of this value, so
// sizes that end just before it, on it and just after it are all covered.
constexpr qsizetype kChunk = 61440;
constexpr qsizetype kMiB = 1024 * 1024;

using Entries = std::map<QString, QByteArray>;

// Names the first difference instead of printing megabytes.
::testing::AssertionResult SameBytes(const QByteArray &actual, const QByteArray &expected) {
    // Sizes are compared first, so the byte loop never indexes past the shorter array.
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << "size " << actual.size() << ", expected " << expected.size();
    }
    for (qsizetype offset = 0; offset < actual.size(); ++offset) {
        if (actual[offset] != expected[offset]) {
            return ::testing::AssertionFailure() << "first difference at offset " << offset;
        }
    }
    return ::testing::AssertionSuccess();
}

// Only BufferError is caught, so any other exception still fails the test. A call that returns
// normally gives a text that no expected message equals, so the check fails and shows it.
std::string MessageOf(const std::function<void()> &operation) {
    try {
        operation();
    } catch (const BufferError &error) {
        return error.Message().toStdString();
    }
    return "(nothing raised)";
}

// A stream that claims more bytes than it holds, as a file cut short while it
// is being read.
class TruncatedStream : public QBuffer {
public:
    using QBuffer::QBuffer;
    // Only the reported size is inflated: data of kChunk + 3 bytes claims kChunk + 103, so a
    // reader that trusts size() meets the end of the data early.
    qint64 size() const override {
        return QBuffer::size() + 100;
    }
};

// Each test gets its own temporary folder, removed with the fixture, and a fresh empty DataBuffer;
// the helpers take names relative to that folder.
class BufferFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the folder every path below would point nowhere, and each test would fail for
        // the wrong reason.
        ASSERT_TRUE(folder_.isValid());
    }

    QString Path(const QString &name) const {
        return folder_.filePath(name);
    }

    void WriteFile(const QString &name, const QByteArray &bytes) const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray ReadFile(const QString &name) const {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return file.readAll();
    }

    bool Exists(const QString &name) const {
        return QFileInfo::exists(Path(name));
    }

    // Plain files only, sorted by name, so a literal list shows any backup or leftover file a save
    // made, while subfolders stay out of it.
    QStringList Files() const {
        return QDir(folder_.path()).entryList(QDir::Files, QDir::Name);
    }

    QTemporaryDir folder_;
    DataBuffer buffer_;
};

struct SizeCase {
    std::string name;
    qsizetype size;
};

class BufferRoundTripTest : public BufferFileTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(BufferRoundTripTest, LoadsAndSavesEveryByteWithNothingAdded) {
    // The image is written, loaded, then saved under a second name; the folder must end with just
    // those two files.
    const QByteArray image = Pattern(GetParam().size);
    WriteFile("a.bin", image);

    // Loading a file makes its name the current one and, for a writable file, leaves the read-only
    // flag clear.
    buffer_.LoadBufferFromFile(Path("a.bin"));
    EXPECT_TRUE(SameBytes(buffer_.Bytes(), image));
    EXPECT_EQ(buffer_.CurrentFileName(), Path("a.bin"));
    EXPECT_FALSE(buffer_.ReadOnlyFile());

    buffer_.SaveBufferToFile(Path("copy.bin"), true);
    EXPECT_TRUE(SameBytes(ReadFile("copy.bin"), image));
    EXPECT_EQ(Files(), QStringList({"a.bin", "copy.bin"}));
}

// The sizes cover empty, a single byte, each side of kChunk, and 16 MiB + 17, which is above 16
// MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, BufferRoundTripTest,
                         ::testing::Values(SizeCase{"Empty", 0}, SizeCase{"OneByte", 1},
                                           SizeCase{"OneByteShortOfAChunk", kChunk - 1}, SizeCase{"OneChunk", kChunk},
                                           SizeCase{"OneByteOverAChunk", kChunk + 1},
                                           SizeCase{"LargerThanTheBiggestChip", 16 * kMiB + 17}),
                         CaseName());

TEST_F(BufferFileTest, StreamLoadReadsFromTheStartAndForgetsEveryEdit) {
    WriteFile("a.bin", Pattern(64, 1));
    buffer_.LoadBufferFromFile(Path("a.bin"));
    // An overwrite, an insert and a cursor move give the load marks, undo steps, a modified flag
    // and a cursor to discard.
    buffer_.OverwriteByte(3, 'x');
    buffer_.InsertBytes(0, "yz");
    buffer_.SetCursor(40);

    // The stream is positioned at 1000 before the load, yet the whole image is expected, so the
    // load must start reading at offset 0; the earlier file's name and writable state survive it.
    const QByteArray chipImage = Pattern(kChunk * 2 + 5, 2);
    QBuffer stream;
    stream.setData(chipImage);
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    ASSERT_TRUE(stream.seek(1000));
    buffer_.LoadBufferFromStream(stream);

    EXPECT_TRUE(SameBytes(buffer_.Bytes(), chipImage));
    EXPECT_FALSE(buffer_.CanUndo());
    EXPECT_FALSE(buffer_.Modified());
    EXPECT_TRUE(MarkedOffsets(buffer_).empty());
    EXPECT_EQ(buffer_.Cursor(), 0);
    EXPECT_EQ(buffer_.CurrentFileName(), Path("a.bin"));
    EXPECT_FALSE(buffer_.ReadOnlyFile());
}

// A memory stream's bytes may be taken over without a copy; edits on either
// side must still leave the other as it was.
TEST_F(BufferFileTest, StreamLoadLeavesTheStreamAndTheBufferApart) {
    const QByteArray chipImage = Pattern(300, 4);
    QBuffer stream;
    stream.setData(chipImage);
    ASSERT_TRUE(stream.open(QIODevice::ReadWrite));
    buffer_.LoadBufferFromStream(stream);

    // The load reads the stream to its end.
    EXPECT_EQ(stream.pos(), stream.size());
    buffer_.OverwriteByte(5, 'e');
    EXPECT_TRUE(SameBytes(stream.data(), chipImage));
    // Writing into the stream after the buffer edit checks the other direction: the buffer must
    // show only its own change at 5, not the 's' at 7.
    ASSERT_TRUE(stream.seek(7));
    ASSERT_EQ(stream.write("s"), 1);
    QByteArray edited = chipImage;
    edited[5] = 'e';
    EXPECT_TRUE(SameBytes(buffer_.Bytes(), edited));
}

TEST_F(BufferFileTest, StreamLoadThenSaveWritesExactlyTheStreamBytes) {
    const QByteArray chipImage = Pattern(4096, 3);
    LoadBytes(buffer_, chipImage);

    buffer_.SaveBufferToFile(Path("chip.bin"), true);
    EXPECT_EQ(ReadFile("chip.bin"), chipImage);
}

TEST_F(BufferFileTest, SaveToStreamAppendsAtItsPositionAndLeavesTheEditState) {
    WriteFile("a.bin", Pattern(kChunk + 9));
    buffer_.LoadBufferFromFile(Path("a.bin"));
    buffer_.OverwriteByte(7, 'q');

    QBuffer stream;
    ASSERT_TRUE(stream.open(QIODevice::WriteOnly));
    // With six bytes already written, the save must append from position 6, not rewind.
    stream.write("prefix");
    buffer_.SaveBufferToStream(stream);

    EXPECT_TRUE(SameBytes(stream.data(), "prefix" + buffer_.Bytes()));
    EXPECT_EQ(stream.pos(), stream.size());
    // Writing to a stream is not a file save, so the modified flag, the undo history and the mark
    // at 7 all stay.
    EXPECT_TRUE(buffer_.Modified());
    EXPECT_TRUE(buffer_.CanUndo());
    EXPECT_EQ(MarkedOffsets(buffer_), std::vector<qsizetype>{7});
}

TEST_F(BufferFileTest, StreamErrorsAreReported) {
    WriteFile("a.bin", Pattern(32));
    buffer_.LoadBufferFromFile(Path("a.bin"));
    buffer_.OverwriteByte(0, 'q');

    QBuffer notWritable;
    notWritable.setData("old");
    // A read-only QBuffer refuses writes; the buffer reports that as a named error, and the
    // stream's data stays as it was.
    ASSERT_TRUE(notWritable.open(QIODevice::ReadOnly));
    EXPECT_EQ(MessageOf([&] { buffer_.SaveBufferToStream(notWritable); }), "Stream write error");
    EXPECT_EQ(notWritable.data(), "old");

    TruncatedStream truncated;
    truncated.setData(Pattern(kChunk + 3));
    ASSERT_TRUE(truncated.open(QIODevice::ReadOnly));
    // Unlike a failed file load, a failed stream load leaves the buffer empty, with no history, no
    // modified flag and no file name.
    EXPECT_EQ(MessageOf([&] { buffer_.LoadBufferFromStream(truncated); }), "Stream read error");
    EXPECT_EQ(buffer_.Size(), 0);
    EXPECT_FALSE(buffer_.CanUndo());
    EXPECT_FALSE(buffer_.Modified());
    EXPECT_TRUE(buffer_.CurrentFileName().isEmpty());
}

TEST_F(BufferFileTest, EditedSaveOverTheCurrentFileKeepsTheOldFileAsBackup) {
    const QByteArray old = Pattern(300, 1);
    WriteFile("a.bin", old);
    // A stale backup is already there; the save must replace it with the old file's contents.
    WriteFile("a.bin.bak", Pattern(10, 2));
    buffer_.LoadBufferFromFile(Path("a.bin"));
    buffer_.OverwriteByte(5, 'e');
    const QByteArray edited = buffer_.Bytes();

    // Saving over the file it was loaded from, after an edit, moves the old bytes to a.bin.bak and
    // clears the modified flag, the history and the marks.
    buffer_.SaveBufferToFile(Path("a.bin"), true);
    EXPECT_EQ(ReadFile("a.bin"), edited);
    EXPECT_EQ(ReadFile("a.bin.bak"), old);
    EXPECT_FALSE(buffer_.Modified());
    EXPECT_FALSE(buffer_.CanUndo());
    EXPECT_TRUE(MarkedOffsets(buffer_).empty());

    // A second save with nothing changed keeps that backup, which would otherwise now hold the
    // edited bytes.
    buffer_.SaveBufferToFile(Path("a.bin"), true);
    EXPECT_EQ(ReadFile("a.bin.bak"), old);
    EXPECT_EQ(Files(), QStringList({"a.bin", "a.bin.bak"}));
}

// Every entry below a folder, links not followed: a file as its bytes, a
// folder as "/", a link as "-> " and its target, with `there` written THERE.
Entries EntriesOf(const QString &folder, const QString &there = QString()) {
    // Names are relative to the folder, e.g. deep/real.bin; Hidden and System make hidden entries,
    // FIFOs and sockets show as well.
    Entries entries;
    QDirIterator found(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (found.hasNext()) {
        const QFileInfo entry = found.nextFileInfo();
        const QString name = QDir(folder).relativeFilePath(entry.filePath());
        if (entry.isSymLink()) {
            // readlink does not end the text with a null, so only `length` bytes are taken; a
            // failure gives an empty target.
            char target[PATH_MAX];
            const ssize_t length = readlink(QFile::encodeName(entry.filePath()).constData(), target, sizeof target);
            QString shown = QFile::decodeName(QByteArray(target, length < 0 ? 0 : length));
            if (!there.isEmpty()) {
                shown.replace(there, QStringLiteral("THERE"));
            }
            entries[name] = "-> " + QFile::encodeName(shown);
        } else if (entry.isDir()) {
            entries[name] = "/";
        } else {
            QFile file(entry.filePath());
            // A file that cannot be opened is shown as such rather than as empty, so the two
            // cannot be confused.
            entries[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
        }
    }
    return entries;
}

// The target text is stored as given, so a relative target is resolved from the link's own folder.
void Link(const QDir &folder, const QString &name, const QString &target) {
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder.filePath(name)).constData()), 0)
        << name.toStdString();
}

void Write(const QDir &folder, const QString &name, const QByteArray &bytes) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

const QByteArray kOld = Pattern(300, 1);
// kEdited is kOld with byte 5 set to 'e', the same edit that the linked-save test makes.
const QByteArray kEdited = QByteArray(kOld).replace(5, 1, "e");
// A file the operator never opened, where a name cleaned as text would lead.
const QByteArray kDecoy = Pattern(50, 9);

// `hop` is a linked folder: the system takes "hop/.." to "deep", while the
// text "hop/../x" cleaned would be "x" in the test folder.
void LinkedFolder(const QDir &here) {
    // hop points two levels down, at deep/inner, so hop/.. is deep and not the test folder.
    here.mkpath(QStringLiteral("deep/inner"));
    Link(here, QStringLiteral("hop"), QStringLiteral("deep/inner"));
}

struct LinkedSaveCase {
    std::string name;
    // Makes the files and links in `here`, and in `there` on another file
    // system when the case needs it.
    std::function<void(const QDir &here, const QDir &there)> prepare;
    QString loaded;  // edited after loading
    QString saved;
    Entries hereAfter;
    Entries thereAfter = {};
    // Set for the one case whose target lies on another device; without such a device that case is
    // skipped.
    bool needsOtherFileSystem = false;
};

class BufferLinkedSaveTest : public BufferFileTest, public ::testing::WithParamInterface<LinkedSaveCase> {};

// Links are followed once, the way the system follows them: the file they
// lead to gets the new bytes and its backup beside it, and no other file
// changes.
TEST_P(BufferLinkedSaveTest, ReplacesTheFileTheLinksLeadToAndKeepsItsBackupBesideIt) {
    const LinkedSaveCase &given = GetParam();
    // A second folder, made only when the case needs another file system.
    std::unique_ptr<QTemporaryDir> elsewhere;
    if (given.needsOtherFileSystem) {
        // The case needs st_dev to differ between the two folders; when /dev/shm is missing or on
        // the same device, it is skipped rather than failed.
        elsewhere = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/kestro-test-XXXXXX"));
        struct stat here {};
        struct stat there {};
        if (!elsewhere->isValid() || stat(QFile::encodeName(folder_.path()).constData(), &here) != 0 ||
            stat(QFile::encodeName(elsewhere->path()).constData(), &there) != 0 || here.st_dev == there.st_dev) {
            GTEST_SKIP() << "no second file system at /dev/shm";
        }
    }
    // Empty without a second folder; EntriesOf then leaves link targets unreplaced.
    const QString there = elsewhere ? elsewhere->path() : QString();
    given.prepare(QDir(folder_.path()), QDir(there));
    buffer_.LoadBufferFromFile(Path(given.loaded));
    ASSERT_EQ(buffer_.Bytes(), kOld);
    buffer_.OverwriteByte(5, 'e');

    buffer_.SaveBufferToFile(Path(given.saved), true);

    // Every entry in the folder is compared, so a stray backup, a temporary file or a link turned
    // into a plain file would show.
    EXPECT_EQ(EntriesOf(folder_.path(), there), given.hereAfter);
    if (elsewhere) {
        EXPECT_EQ(EntriesOf(there), given.thereAfter);
    }
    EXPECT_FALSE(buffer_.Modified());
    // The buffer keeps the name it was saved under, the link, not the file the link leads to.
    EXPECT_EQ(buffer_.CurrentFileName(), Path(given.saved));
}

INSTANTIATE_TEST_SUITE_P(
    Links, BufferLinkedSaveTest,
    ::testing::Values(LinkedSaveCase{"LinkToAFileBeside",
                                     [](const QDir &here, const QDir &) {
                                         Write(here, "real.bin", kOld);
                                         // The backup goes beside the target as real.bin.bak, not
                                         // as a.bin.bak beside the link.
                                         Link(here, "a.bin", "real.bin");
                                     },
                                     "a.bin",
                                     "a.bin",
                                     {{"a.bin", "-> real.bin"}, {"real.bin", kEdited}, {"real.bin.bak", kOld}}},
                      LinkedSaveCase{"LinkToItsOwnBackupName",
                                     [](const QDir &here, const QDir &) {
                                         // The backup name comes from the target, so x.bin.bak
                                         // gets x.bin.bak.bak and the link still leads to the
                                         // edited bytes.
                                         Write(here, "x.bin.bak", kOld);
                                         Link(here, "x.bin", "x.bin.bak");
                                     },
                                     "x.bin",
                                     "x.bin",
                                     {{"x.bin", "-> x.bin.bak"}, {"x.bin.bak", kEdited}, {"x.bin.bak.bak", kOld}}},
                      LinkedSaveCase{"BackupNameLinkedToTheFile",
                                     [](const QDir &here, const QDir &) {
                                         Write(here, "a.bin", kOld);
                                         // The backup name is a link to the file itself;
                                         // afterwards it is a plain file holding the old bytes, so
                                         // the link was replaced, not followed into a.bin.
                                         Link(here, "a.bin.bak", "a.bin");
                                     },
                                     "a.bin",
                                     "a.bin",
                                     {{"a.bin", kEdited}, {"a.bin.bak", kOld}}},
                      LinkedSaveCase{"ChainOfLinks",
                                     [](const QDir &here, const QDir &) {
                                         here.mkdir("deep");
                                         Write(here, "deep/real.bin", kOld);
                                         Link(here, "b.bin", "deep/real.bin");
                                         // Two links in a row: only the last file, in deep,
                                         // changes.
                                         Link(here, "a.bin", "b.bin");
                                     },
                                     "a.bin",
                                     "a.bin",
                                     {{"a.bin", "-> b.bin"},
                                      {"b.bin", "-> deep/real.bin"},
                                      {"deep", "/"},
                                      {"deep/real.bin", kEdited},
                                      {"deep/real.bin.bak", kOld}}},
                      LinkedSaveCase{"ThroughALinkedFolder",
                                     [](const QDir &here, const QDir &) {
                                         LinkedFolder(here);
                                         Write(here, "deep/real.bin", kOld);
                                         // real.bin in the test folder is where hop/../real.bin
                                         // would lead if cleaned as text, so it must keep kDecoy.
                                         Write(here, "real.bin", kDecoy);
                                         Link(here, "a.bin", "hop/../real.bin");
                                     },
                                     "a.bin",
                                     "a.bin",
                                     {{"a.bin", "-> hop/../real.bin"},
                                      {"hop", "-> deep/inner"},
                                      {"deep", "/"},
                                      {"deep/inner", "/"},
                                      {"deep/real.bin", kEdited},
                                      {"deep/real.bin.bak", kOld},
                                      {"real.bin", kDecoy}}},
                      LinkedSaveCase{"LinkToAnotherFileSystem",
                                     [](const QDir &here, const QDir &there) {
                                         Write(there, "real.bin", kOld);
                                         // An absolute link to the other device: the backup and
                                         // the new file are written there, and the test folder
                                         // holds only the link.
                                         Link(here, "a.bin", there.filePath("real.bin"));
                                     },
                                     "a.bin",
                                     "a.bin",
                                     {{"a.bin", "-> THERE/real.bin"}},
                                     {{"real.bin", kEdited}, {"real.bin.bak", kOld}},
                                     true}),
    CaseName());

TEST_F(BufferFileTest, SaveOverTheCurrentFileAfterAChipReadMakesNoBackup) {
    WriteFile("a.bin", Pattern(300, 1));
    buffer_.LoadBufferFromFile(Path("a.bin"));
    buffer_.OverwriteByte(5, 'e');
    const QByteArray chipImage = Pattern(200, 4);
    // The chip read replaces the file's bytes, so the save over a.bin writes the chip image and
    // keeps no backup of the old file.
    LoadBytes(buffer_, chipImage);

    buffer_.SaveBufferToFile(Path("a.bin"), true);
    EXPECT_EQ(ReadFile("a.bin"), chipImage);
    EXPECT_EQ(Files(), QStringList({"a.bin"}));
}

TEST_F(BufferFileTest, SaveUnderAnotherExistingNameReplacesItWithoutBackup) {
    WriteFile("a.bin", Pattern(300, 1));
    WriteFile("b.bin", Pattern(900, 2));
    buffer_.LoadBufferFromFile(Path("a.bin"));
    buffer_.OverwriteByte(5, 'e');

    // b.bin was never loaded, so it is overwritten outright, and the buffer now takes b.bin as its
    // file.
    buffer_.SaveBufferToFile(Path("b.bin"), true);
    EXPECT_EQ(ReadFile("b.bin"), buffer_.Bytes());
    EXPECT_EQ(buffer_.CurrentFileName(), Path("b.bin"));
    EXPECT_EQ(Files(), QStringList({"a.bin", "b.bin"}));
}

TEST_F(BufferFileTest, SaveWithoutClearingMarksKeepsTheEditState) {
    WriteFile("a.bin", Pattern(30, 1));
    buffer_.LoadBufferFromFile(Path("a.bin"));
    buffer_.OverwriteByte(5, 'e');

    // With false the file is written, but the buffer keeps a.bin as its name and keeps its edit
    // state.
    buffer_.SaveBufferToFile(Path("b.bin"), false);
    EXPECT_EQ(ReadFile("b.bin"), buffer_.Bytes());
    EXPECT_EQ(buffer_.CurrentFileName(), Path("a.bin"));
    EXPECT_TRUE(buffer_.Modified());
    EXPECT_TRUE(buffer_.CanUndo());
    EXPECT_EQ(MarkedOffsets(buffer_), std::vector<qsizetype>{5});
}

struct FailedLoadCase {
    std::string name;
    // Makes what is to be loaded in the folder and returns its name.
    std::function<QString(const QDir &folder)> prepare;
    // The system's reason, shown in parentheses after the name in the message.
    std::string systemText;
};

// Holds a FIFO open for writing, so that a load that did open it for reading
// would find a writer and not wait.
class FifoWriter {
public:
    explicit FifoWriter(const QString &name) {
        struct stat kind {};
        if (stat(QFile::encodeName(name).constData(), &kind) == 0 && S_ISFIFO(kind.st_mode)) {
            // On Linux, opening a FIFO for reading and writing does not block and counts as a
            // writer; for any other name the descriptor stays at -1.
            descriptor_ = open(QFile::encodeName(name).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }
    }
    ~FifoWriter() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    FifoWriter(const FifoWriter &) = delete;
    FifoWriter &operator=(const FifoWriter &) = delete;

private:
    int descriptor_ = -1;
};

QString Fifo(const QDir &folder) {
    const QString name = folder.filePath(QStringLiteral("fifo.bin"));
    // Mode 0600; a failure is reported, but the name is still returned.
    EXPECT_EQ(mkfifo(QFile::encodeName(name).constData(), 0600), 0);
    return name;
}

QString Socket(const QDir &folder) {
    const QString name = folder.filePath(QStringLiteral("socket.bin"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    // sun_path needs room for the name and its ending null; the copy takes at most one byte less
    // than the field, and the zeroed address supplies the null.
    EXPECT_LT(std::size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::min(std::size_t(path.size()), sizeof address.sun_path - 1));
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    // The socket file stays on disk after the descriptor is closed, so a load still finds it.
    close(descriptor);
    return name;
}

class BufferFailedLoadTest : public BufferFileTest, public ::testing::WithParamInterface<FailedLoadCase> {};

// The failed test leaves the flag set, so only a save under another name or a
// good load clears it again.
TEST_P(BufferFailedLoadTest, KeepsTheBufferAndFileButSetsTheReadOnlyFlag) {
    const QByteArray image = Pattern(100, 1);
    WriteFile("a.bin", image);
    // A folder for the Folder case to name.
    ASSERT_TRUE(QDir(folder_.path()).mkdir("folder"));
    buffer_.LoadBufferFromFile(Path("a.bin"));
    // An edit made before the failed load, to show that the load keeps it.
    buffer_.OverwriteByte(1, 'e');
    const QByteArray edited = buffer_.Bytes();
    const QString missing = GetParam().prepare(QDir(folder_.path()));
    // Made after prepare so that the FIFO exists; for any other name it does nothing.
    const FifoWriter writer(missing);

    // The message has a CR LF between the name and the system reason.
    EXPECT_EQ(MessageOf([&] { buffer_.LoadBufferFromFile(missing); }),
              "Cannot open " + missing.toStdString() + ".\r\n(" + GetParam().systemText + ".)");
    EXPECT_EQ(buffer_.Bytes(), edited);
    EXPECT_EQ(buffer_.CurrentFileName(), Path("a.bin"));
    EXPECT_TRUE(buffer_.ReadOnlyFile());

    // The flag now refuses a save over the current file even though a.bin itself is writable, and
    // a.bin keeps its original bytes.
    EXPECT_EQ(MessageOf([&] { buffer_.SaveBufferToFile(Path("a.bin"), true); }),
              "Cannot save readonly file " + Path("a.bin").toStdString() + ".");
    EXPECT_EQ(ReadFile("a.bin"), image);

    buffer_.SaveBufferToFile(Path("b.bin"), true);
    EXPECT_FALSE(buffer_.ReadOnlyFile());
    // A second save over b.bin, now the current file, goes through, so the flag really was
    // cleared.
    buffer_.SaveBufferToFile(Path("b.bin"), true);
    EXPECT_EQ(ReadFile("b.bin"), edited);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BufferFailedLoadTest,
    ::testing::Values(
        FailedLoadCase{"Missing", [](const QDir &f) { return f.filePath("missing.bin"); }, "No such file or directory"},
        FailedLoadCase{"Folder", [](const QDir &f) { return f.filePath("folder"); }, "file to open is a directory"},
        FailedLoadCase{"Fifo", Fifo, "Not a regular file"},
        FailedLoadCase{"LinkToAFifo",
                       [](const QDir &f) {
                           Fifo(f);
                           Link(f, "a-link.bin", "fifo.bin");
                           return f.filePath("a-link.bin");
                       },
                       "Not a regular file"},
        FailedLoadCase{"Socket", Socket, "Not a regular file"},
        FailedLoadCase{"Device", [](const QDir &) { return QStringLiteral("/dev/null"); }, "Not a regular file"}),
    CaseName());

TEST_F(BufferFileTest, FileThatWasReadOnlyAtLoadIsSavedOnlyUnderAnotherName) {
    QString readOnly = Path("a.bin");
    WriteFile("a.bin", Pattern(100, 1));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner));
    if (QFile(readOnly).open(QIODevice::ReadWrite)) {
        // Root may write any file, but not a program that is running.
        readOnly = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        if (QFile(readOnly).open(QIODevice::ReadWrite)) {
            GTEST_SKIP() << "no file here is closed to writing";
        }
    }
    QFile original(readOnly);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray content = original.readAll();
    buffer_.LoadBufferFromFile(readOnly);
    EXPECT_TRUE(buffer_.ReadOnlyFile());
    EXPECT_TRUE(SameBytes(buffer_.Bytes(), content));

    // Saving over the file is refused, and a save elsewhere clears the flag.
    EXPECT_EQ(MessageOf([&] { buffer_.SaveBufferToFile(readOnly, true); }),
              "Cannot save readonly file " + readOnly.toStdString() + ".");
    buffer_.SaveBufferToFile(Path("b.bin"), true);
    EXPECT_FALSE(buffer_.ReadOnlyFile());
}

struct FailedSaveCase {
    std::string name;
    // Prepares the test folder and returns the name to save under.
    std::function<QString(const QDir &folder)> prepare;
    // The expected message for that name.
    std::function<std::string(const QString &)> message;
    bool needsPermissions = false;
    // RLIM_INFINITY leaves file sizes unlimited.
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

class BufferFailedSaveTest : public BufferFileTest, public ::testing::WithParamInterface<FailedSaveCase> {};

TEST_P(BufferFailedSaveTest, LeavesTheOldFileAndTheBufferAsTheyWere) {
    // Only the UnwritableFolder case sets this; run as root, that save would succeed.
    if (GetParam().needsPermissions && geteuid() == 0) {
        GTEST_SKIP() << "root ignores permissions";
    }
    WriteFile("a.bin", Pattern(3 * kChunk, 1));
    WriteFile("a.bin.bak", Pattern(77, 2));
    buffer_.LoadBufferFromFile(Path("a.bin"));
    // The edit lies in the second kChunk of the three-kChunk image, at offset 61441.
    buffer_.OverwriteByte(kChunk + 1, 'e');
    const QByteArray edited = buffer_.Bytes();
    const QString target = GetParam().prepare(QDir(folder_.path()));
    // Every file's name and bytes before the save, to show afterwards that nothing was created,
    // removed or changed.
    const QStringList filesBefore = Files();
    std::vector<QByteArray> contentsBefore;
    for (const QString &name : filesBefore) {
        contentsBefore.push_back(ReadFile(name));
    }

    std::string message;
    {
        // The limit object's block ends before the checks, so reading the files back is done
        // outside it.
        FileSizeLimit limit(GetParam().fileSizeLimit);
        message = MessageOf([&] { buffer_.SaveBufferToFile(target, true); });
    }
    EXPECT_EQ(message, GetParam().message(target));
    // ASSERT, since the loop below pairs names and contents by index.
    ASSERT_EQ(Files(), filesBefore);
    for (qsizetype index = 0; index < filesBefore.size(); ++index) {
        EXPECT_TRUE(SameBytes(ReadFile(filesBefore[index]), contentsBefore[static_cast<std::size_t>(index)]))
            << filesBefore[index].toStdString();
    }
    EXPECT_EQ(buffer_.Bytes(), edited);
    EXPECT_EQ(MarkedOffsets(buffer_), std::vector<qsizetype>{kChunk + 1});
    EXPECT_TRUE(buffer_.Modified());
    EXPECT_TRUE(buffer_.CanUndo());
    EXPECT_EQ(buffer_.CurrentFileName(), Path("a.bin"));
    // A failed save, unlike a failed load, leaves the read-only flag clear.
    EXPECT_FALSE(buffer_.ReadOnlyFile());
}

// Builds the expected text for a failed create, which puts the target in quotes and the system
// reason after it.
std::function<std::string(const QString &)> CannotCreate(const std::string &systemText) {
    return [systemText](const QString &target) {
        return "Cannot create file \"" + target.toStdString() + "\". " + systemText;
    };
}

// In the two full-file-system cases the limits, 65536 and 61441 bytes, are below the 184320-byte
// image, so a write fails partway; the old a.bin, a.bin.bak and the absence of b.bin must all
// survive.
INSTANTIATE_TEST_SUITE_P(
    Causes, BufferFailedSaveTest,
    ::testing::Values(
        FailedSaveCase{"NameOfAFolder",
                       [](const QDir &folder) {
                           folder.mkdir("folder");
                           return folder.filePath("folder");
                       },
                       CannotCreate("Filename refers to a directory")},
        FailedSaveCase{"UnderARegularFile", [](const QDir &folder) { return folder.filePath("a.bin/x.bin"); },
                       CannotCreate("Not a directory")},
        FailedSaveCase{"UnwritableFolder",
                       [](const QDir &folder) {
                           folder.mkdir("locked");
                           // Read and search only, with no write: creating locked/x.bin is refused
                           // unless running as root.
                           QFile::setPermissions(folder.filePath("locked"),
                                                 QFileDevice::ReadOwner | QFileDevice::ExeOwner);
                           return folder.filePath("locked/x.bin");
                       },
                       CannotCreate("Permission denied"), true},
        FailedSaveCase{"FullFileSystemUnderTheCurrentName", [](const QDir &folder) { return folder.filePath("a.bin"); },
                       [](const QString &) { return std::string("Stream write error"); }, false, 64 * 1024},
        FailedSaveCase{"FullFileSystemUnderAnotherName", [](const QDir &folder) { return folder.filePath("b.bin"); },
                       [](const QString &) { return std::string("Stream write error"); }, false, kChunk + 1},
        FailedSaveCase{
            "AFifo", Fifo,
            [](const QString &target) { return "Cannot open " + target.toStdString() + ".\r\n(Not a regular file.)"; }},
        FailedSaveCase{"ADanglingLink",
                       [](const QDir &folder) {
                           // The link leads into a folder that does not exist, so the save cannot
                           // create its target.
                           Link(folder, "a-link.bin", "gone/x.bin");
                           return folder.filePath("a-link.bin");
                       },
                       [](const QString &target) {
                           return "Cannot open " + target.toStdString() + ".\r\n(No such file or directory.)";
                       }},
        FailedSaveCase{"OldBackupIsAFolderThatCannotBeDeleted",
                       [](const QDir &folder) {
                           QFile::remove(folder.filePath("a.bin.bak"));
                           // a.bin.bak becomes a folder with something inside, so removing it as
                           // the old backup fails, and a.bin must stay untouched.
                           folder.mkpath("a.bin.bak/inside");
                           return folder.filePath("a.bin");
                       },
                       [](const QString &target) {
                           return "Cannot delete previous backup " + target.toStdString() + ".bak. (Is a directory)";
                       }}),
    CaseName());

struct UndoCase {
    std::string name;
    std::function<void(DataBuffer &)> edit;
    QByteArray bytesAfter;
    std::vector<qsizetype> marksAfter;
};

class BufferUndoTest : public BufferFileTest, public ::testing::WithParamInterface<UndoCase> {};

// Starts from "ABCDEFGH" with C and G already changed to c and g, so the
// marks that an edit shifts, removes or replaces show after the undo.
TEST_P(BufferUndoTest, RestoresTheBytesAndMarksOfTheEditedPlace) {
    WriteFile("a.bin", "ABCDEFGH");
    buffer_.LoadBufferFromFile(Path("a.bin"));
    buffer_.OverwriteByte(2, 'c');
    buffer_.OverwriteByte(6, 'g');

    GetParam().edit(buffer_);
    EXPECT_EQ(buffer_.Bytes(), GetParam().bytesAfter);
    EXPECT_EQ(MarkedOffsets(buffer_), GetParam().marksAfter);

    // The first undo reverts the case's edit, and the next two revert the overwrites of 6 and 2;
    // the buffer stays modified even with its bytes back to the original.
    buffer_.Undo();
    EXPECT_EQ(buffer_.Bytes(), "ABcDEFgH");
    EXPECT_EQ(MarkedOffsets(buffer_), (std::vector<qsizetype>{2, 6}));
    buffer_.Undo();
    buffer_.Undo();
    EXPECT_EQ(buffer_.Bytes(), "ABCDEFGH");
    EXPECT_TRUE(MarkedOffsets(buffer_).empty());
    EXPECT_FALSE(buffer_.CanUndo());
    EXPECT_TRUE(buffer_.Modified());
}

// InsertBetweenMarks: "xy" at 3 marks 3 and 4 and moves the mark at 6 to 8.
// DeleteAChangedAndAnUnchangedByte: removing 2 and 3 drops the mark at 2 and moves the mark at 6
// to 4.
INSTANTIATE_TEST_SUITE_P(
    Edits, BufferUndoTest,
    ::testing::Values(
        UndoCase{"OverwriteUnchangedByte", [](DataBuffer &b) { b.OverwriteByte(4, 'x'); }, "ABcDxFgH", {2, 4, 6}},
        UndoCase{"OverwriteChangedByte", [](DataBuffer &b) { b.OverwriteByte(2, 'x'); }, "ABxDEFgH", {2, 6}},
        UndoCase{"InsertBetweenMarks", [](DataBuffer &b) { b.InsertBytes(3, "xy"); }, "ABcxyDEFgH", {2, 3, 4, 8}},
        UndoCase{"InsertAtTheEnd", [](DataBuffer &b) { b.InsertBytes(8, "z"); }, "ABcDEFgHz", {2, 6, 8}},
        UndoCase{"DeleteAChangedAndAnUnchangedByte", [](DataBuffer &b) { b.DeleteBytes(2, 2); }, "ABEFgH", {4}},
        UndoCase{"DeleteTheLastByte", [](DataBuffer &b) { b.DeleteBytes(7, 1); }, "ABcDEFg", {2, 6}}),
    CaseName());

TEST_F(BufferFileTest, EditsOfOnePlaceInARowAreUndoneAsOne) {
    WriteFile("a.bin", "ABCD");
    buffer_.LoadBufferFromFile(Path("a.bin"));

    buffer_.OverwriteByte(1, 'x');
    // The two overwrites of offset 1 merge into one step, as do the insert at 3 and the overwrite
    // at 4 inside it.
    buffer_.OverwriteByte(1, 'y');
    buffer_.InsertBytes(3, "pq");
    buffer_.OverwriteByte(4, 'r');
    EXPECT_EQ(buffer_.Bytes(), "AyCprD");

    // Each undo puts the cursor where its step began: 3 for the insert, then 1.
    buffer_.Undo();
    EXPECT_EQ(buffer_.Bytes(), "AyCD");
    EXPECT_EQ(buffer_.Cursor(), 3);
    buffer_.Undo();
    EXPECT_EQ(buffer_.Bytes(), "ABCD");
    EXPECT_EQ(buffer_.Cursor(), 1);
    EXPECT_FALSE(buffer_.CanUndo());
}

}  // namespace

namespace {

// An edited Intel HEX or S-record file saved over itself: the old text
// becomes the backup, the new text holds the edited image, and loading it
// again gives that image.
TEST_F(BufferFileTest, SavesAndBacksUpInTheFormatOfTheFile) {
    for (const auto &[name, format] : {std::pair{QStringLiteral("a.hex"), ImageFormat::IntelHex},
                                       std::pair{QStringLiteral("a.S37"), ImageFormat::SRecord}}) {
        SCOPED_TRACE(name.toStdString());
        // 0x10010 is 65552 bytes, past 0xFFFF, so the encoded text needs addresses above 16 bits;
        // the edit at 0x10001 lies beyond that boundary.
        const QByteArray old = EncodeImage(format, Pattern(0x10010, 1));
        WriteFile(name, old);
        buffer_.LoadBufferFromFile(Path(name), format);
        EXPECT_EQ(buffer_.Bytes(), Pattern(0x10010, 1));
        buffer_.OverwriteByte(0x10001, 'e');
        const QByteArray edited = buffer_.Bytes();

        buffer_.SaveBufferToFile(Path(name), true, format);
        // The backup holds the old file's text byte for byte.
        EXPECT_EQ(ReadFile(name + ".bak"), old);
        EXPECT_EQ(ReadFile(name), EncodeImage(format, edited));
        EXPECT_FALSE(buffer_.Modified());
        // Loading the saved text back gives the edited image, so encoding and decoding agree past
        // 64 KiB.
        buffer_.LoadBufferFromFile(Path(name), format);
        EXPECT_EQ(buffer_.Bytes(), edited);
    }
}

struct RefusedFileCase {
    std::string name;
    const char *fileName;
    QByteArray content;
    // The text that follows the file name and ": " in the expected message, naming the line at
    // fault.
    const char *reason;
};

class BufferRefusedFileTest : public BufferFileTest, public ::testing::WithParamInterface<RefusedFileCase> {};

// The buffer keeps its bytes, marks, undo history and current file.
TEST_P(BufferRefusedFileTest, NamesTheLineAndLeavesTheBufferAsItWas) {
    WriteFile("a.bin", Pattern(100, 1));
    buffer_.LoadBufferFromFile(Path("a.bin"));
    buffer_.OverwriteByte(1, 'e');
    const QByteArray edited = buffer_.Bytes();
    const QString name = Path(GetParam().fileName);
    WriteFile(GetParam().fileName, GetParam().content);

    // The format comes from the name's extension, upper case included; the result is dereferenced
    // directly, so every name here must map to a format.
    EXPECT_EQ(MessageOf([&] { buffer_.LoadBufferFromFile(name, *FormatOfFileName(name)); }),
              name.toStdString() + ": " + GetParam().reason);
    // A refused file changes nothing: the bytes, the mark at 1, the undo history and the current
    // name all stay.
    EXPECT_EQ(buffer_.Bytes(), edited);
    EXPECT_EQ(MarkedOffsets(buffer_), std::vector<qsizetype>{1});
    EXPECT_TRUE(buffer_.CanUndo());
    EXPECT_EQ(buffer_.CurrentFileName(), Path("a.bin"));
}

// The last case gives pattern bytes a .HEX name, so the refusal comes from the content, not the
// name.
INSTANTIATE_TEST_SUITE_P(
    Files, BufferRefusedFileTest,
    ::testing::Values(RefusedFileCase{"BadChecksum", "fw.hex", ":0100000042BD\r\n:0100010042BD\r\n:00000001FF\r\n",
                                      "line 2: bad checksum"},
                      RefusedFileCase{"BadSyntax", "fw.srec", "S1050001AA55FA\nS1050002A\n",
                                      "line 2: bad syntax: 7 hex digits do not make a record"},
                      RefusedFileCase{"Overlap", "fw.hex", ":0100050042B8\n:020004001143A6\n:00000001FF\n",
                                      "line 2: address 0x5 was already given other data by an earlier record"},
                      RefusedFileCase{"BeyondSixteenMiB", "fw.s37", "S3060100000042B6\n",
                                      "line 1: data at 0x1000000 lies beyond the capacity of 16777216 bytes"},
                      RefusedFileCase{"Empty", "fw.ihx", "", "line 1: the file is empty"},
                      RefusedFileCase{"BinaryNamedHex", "fw.HEX", Pattern(64), "line 1: not an Intel HEX record"}),
    CaseName());

}  // namespace

namespace {

using Stretches = ChangeMarks::Stretches;

// The marked offsets below `size`, as stretches.
Stretches MarkedStretches(const ChangeMarks &marks, qsizetype size) {
    // Builds half-open stretches by extending the last one while marked offsets run on, e.g.
    // marked 2, 3 and 4 give {2, 5}.
    Stretches found;
    for (qsizetype offset = 0; offset < size; ++offset) {
        if (!marks.Contains(offset)) continue;
        if (!found.empty() && found.back().end == offset) {
            ++found.back().end;
        } else {
            found.push_back({offset, offset + 1});
        }
    }
    return found;
}

// Stretches join where they touch and split where bytes come between.
TEST(ChangeMarksTest, JoinsSplitsAndShiftsStretches) {
    ChangeMarks marks;
    marks.Mark(2, 4);
    marks.Mark(6, 8);
    // [4, 6) touches both earlier stretches, so the three join into [2, 8).
    marks.Mark(4, 6);
    EXPECT_EQ(MarkedStretches(marks, 20), (Stretches{{2, 8}}));

    // Three bytes go in at 5 with only their offset 1 marked: [2, 8) splits into [2, 5), the new
    // byte at 6 is [6, 7), and the old [5, 8) moves to [8, 11).
    marks.Insert(5, 3, {{1, 2}});
    EXPECT_EQ(MarkedStretches(marks, 20), (Stretches{{2, 5}, {6, 7}, {8, 11}}));

    // Removing offsets 4 to 8 returns the marks it took, relative to 4: offsets 4, 6 and 8 become
    // {0, 1}, {2, 3} and {4, 5}; offsets 9 and 10 move down to 4 and 5, which joins them into [2,
    // 6).
    EXPECT_EQ(marks.Remove(4, 5), (Stretches{{0, 1}, {2, 3}, {4, 5}}));
    EXPECT_EQ(MarkedStretches(marks, 20), (Stretches{{2, 6}}));

    marks.Mark(10, 12);
    // Offsets 6 to 9 hold no marks, so nothing is returned, and the marks at 10 and 11 move to 6
    // and 7, joining the rest.
    EXPECT_EQ(marks.Remove(6, 4), Stretches{});
    EXPECT_EQ(MarkedStretches(marks, 20), (Stretches{{2, 8}}));
    // An empty stretch marks nothing.
    marks.Mark(0, 0);
    EXPECT_EQ(MarkedStretches(marks, 20), (Stretches{{2, 8}}));
}

// A fill of a whole 16 MiB image keeps one stretch, not a mark per byte.
TEST_F(BufferFileTest, FillOfTheWholeImageIsOneMarkAndOneUndoStep) {
    // 16 MiB loaded through a stream, the way a chip read arrives.
    LoadBytes(buffer_, Pattern(16 * kMiB));
    buffer_.OverwriteByte(5, 'e');
    // The fill comes after the overwrite at 5, so the undo must bring back both the pattern and
    // that earlier edit with its mark.
    buffer_.FillBytes(0, 16 * kMiB, '\xAA');
    EXPECT_EQ(buffer_.Bytes(), QByteArray(16 * kMiB, '\xAA'));
    EXPECT_TRUE(buffer_.IsChanged(0));
    EXPECT_TRUE(buffer_.IsChanged(16 * kMiB - 1));
    // One undo reverts the whole fill.
    buffer_.Undo();
    QByteArray before = Pattern(16 * kMiB);
    before[5] = 'e';
    EXPECT_TRUE(SameBytes(buffer_.Bytes(), before));
    EXPECT_EQ(MarkedOffsets(buffer_), std::vector<qsizetype>{5});
}

}  // namespace
