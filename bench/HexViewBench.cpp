// SPDX-License-Identifier: GPL-3.0-or-later
// How the data buffer and its hex view cope with the largest image the
// program handles (16 MiB): load from a memory stream, paint, scroll to the
// end, edit, undo, save, load from a file, go to an offset, find, load an
// Intel HEX file. Each step is measured beside a floor in the same run: the
// loads and the save beside the same bytes moved with plain calls, the
// view's steps beside the same step on a view holding 64 KiB, the find
// beside memmem over the same bytes, the Intel HEX load beside the SRecord
// tools' own parse of the file (srec_info). The ratios show what the program
// and the buffer's size add.
// Prints a table and writes it as hexview.csv into the folder named by the
// first argument.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "BenchTable.h"
#include "FloorSave.h"
#include "HexView.h"
#include "ImageFormats.h"
#include "ModalRunner.h"

namespace {

constexpr qsizetype kImageSize = 16 << 20;
constexpr qsizetype kSmallSize = 64 << 10;
constexpr int kRuns = 21;
constexpr double kRatioTarget = 1.5;

constexpr double kFindTarget = 2.0;
constexpr double kHexLoadTarget = 1.3;
// The SRecord tools take over a second to parse 16 MiB of Intel HEX.
constexpr int kHexLoadRuns = 7;

struct Step {
    const char *name;
    const char *floor;
    bench::Comparison comparison;
    double target = kRatioTarget;
};

void Fail(const char *what) {
    std::perror(what);
    std::exit(1);
}

// Answers the view's go-to and find dialogs with one text.
class TypingModals : public ModalRunner {
public:
    QString text;

    int Run(QDialog &dialog) override {
        dialog.findChild<QLineEdit *>(QStringLiteral("input"))->setText(text);
        dialog.accept();
        return dialog.result();
    }
};

// The SRecord tools read the whole file and report its address ranges.
void SrecInfo(const QString &path) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("srec_info"), {path, QStringLiteral("-intel")});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) Fail("hexview_bench: srec_info");
}

// The loads' floors fill a fresh buffer, replacing the last one as the view
// replaces its own.
char *FreshBuffer(QByteArray &held) {
    held.clear();
    held.resize(kImageSize);
    return held.data();
}

// The least a load from a file can do: one read into a fresh buffer.
void ReadWhole(const QString &path, QByteArray &into) {
    FreshBuffer(into);
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("hexview_bench: open");
    for (qsizetype done = 0; done < into.size();) {
        const ssize_t got = read(fd, into.data() + done, static_cast<std::size_t>(into.size() - done));
        if (got <= 0) Fail("hexview_bench: read");
        done += got;
    }
    close(fd);
}

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::string resultsFolder = argc > 1 ? argv[1] : ".";

    const std::vector<std::uint8_t> pattern = bench::Pattern(kImageSize);
    QByteArray image(reinterpret_cast<const char *>(pattern.data()), kImageSize);
    QByteArray smallImage = image.first(kSmallSize);
    QTemporaryDir folder;
    const QString savePath = folder.filePath(QStringLiteral("image.bin"));
    const std::string floorPath = QFile::encodeName(folder.filePath(QStringLiteral("floor.bin"))).toStdString();
    const std::span imageBytes(reinterpret_cast<const std::uint8_t *>(image.constData()),
                               static_cast<std::size_t>(image.size()));

    // Both views in one window, so that each can take the focus before its step.
    QWidget window;
    window.resize(860, 2 * 380);
    HexView view(&window);
    view.setGeometry(0, 0, 860, 380);
    HexView smallView(&window);
    smallView.setGeometry(0, 380, 860, 380);
    window.show();
    if (!QTest::qWaitForWindowActive(&window)) {
        std::fprintf(stderr, "hexview_bench: the views were never shown\n");
        return 1;
    }
    const auto load = [](HexView &into, QByteArray &bytes) {
        QBuffer stream(&bytes);
        stream.open(QIODevice::ReadOnly);
        into.LoadBufferFromStream(stream);
    };
    load(view, image);
    load(smallView, smallImage);
    TypingModals modals;
    view.SetModals(modals);
    smallView.SetModals(modals);

    // Found only at the very end; what the view adds is selecting it.
    const QByteArray needle = QByteArrayLiteral("KESTRO-END\x01\x02");
    QByteArray findImage = image;
    findImage.replace(kImageSize - needle.size(), needle.size(), needle);
    const QString hexPath = folder.filePath(QStringLiteral("image.hex"));
    {
        QFile hexFile(hexPath);
        if (!hexFile.open(QIODevice::WriteOnly) || hexFile.write(EncodeImage(ImageFormat::IntelHex, image)) < 0) {
            Fail("hexview_bench: image.hex");
        }
    }

    // The same step on the 16 MiB view and, as its floor, on the 64 KiB one;
    // `prepare` is not timed.
    using ViewStep = std::function<void(HexView &)>;
    const auto onBoth = [&](const ViewStep &prepare, const ViewStep &act) {
        const auto on = [&](HexView &target) {
            return [&prepare, &act, onView = &target] {
                onView->setFocus();
                prepare(*onView);
                // Painting is per window: what the focus change left pending would be painted in the step.
                QApplication::processEvents();
                return bench::Time([&] { act(*onView); });
            };
        };
        return bench::Compare(kRuns, on(smallView), on(view));
    };
    const ViewStep paint = [](HexView &target) { target.viewport()->repaint(); };
    const ViewStep nothing = [](HexView &) {};
    const char *smallFloor = "the same on 64 KiB";

    QByteArray held;
    const std::vector<Step> steps = {
        {"LoadBufferFromStream 16 MiB", "a copy into a fresh buffer",
         bench::Compare(
             kRuns, [&] { return bench::Time([&] { std::memcpy(FreshBuffer(held), image.constData(), kImageSize); }); },
             [&] { return bench::Time([&] { load(view, image); }); })},
        {"paint a full viewport", smallFloor, onBoth(nothing, paint)},
        {"scroll to the end (Ctrl+End) and paint", smallFloor,
         onBoth(
             [&](HexView &target) {
                 QTest::keyClick(&target, Qt::Key_Home, Qt::ControlModifier);
                 paint(target);
             },
             [&](HexView &target) {
                 QTest::keyClick(&target, Qt::Key_End, Qt::ControlModifier);
                 paint(target);
             })},
        {"edit one byte and paint", smallFloor,
         onBoth(nothing,
                [&](HexView &target) {
                    QTest::keyClick(&target, Qt::Key_A);
                    paint(target);
                })},
        {"undo and paint", smallFloor,
         onBoth([](HexView &target) { QTest::keyClick(&target, Qt::Key_B); },
                [&](HexView &target) {
                    QTest::keyClick(&target, Qt::Key_Z, Qt::ControlModifier);
                    paint(target);
                })},
        {"go to the last row (Ctrl+G) and paint", smallFloor,
         onBoth(
             [&](HexView &target) {
                 QTest::keyClick(&target, Qt::Key_Home, Qt::ControlModifier);
                 paint(target);
                 modals.text = QStringLiteral("0x%1").arg(target.Buffer().Size() - 1, 0, 16);
             },
             [&](HexView &target) {
                 QTest::keyClick(&target, Qt::Key_G, Qt::ControlModifier);
                 paint(target);
             })},
        {"SaveBufferToFile 16 MiB", "one write, sync, rename",
         bench::Compare(
             kRuns,
             [&] {
                 return bench::Time([&] {
                     if (!bench::FloorSave(floorPath, imageBytes)) Fail("hexview_bench: floor save");
                 });
             },
             [&] { return bench::Time([&] { view.SaveBufferToFile(savePath, true); }); })},
        // A memory stream hands its bytes over shared; a file is copied in.
        {"LoadBufferFromFile 16 MiB", "one read into a fresh buffer",
         bench::Compare(
             kRuns, [&] { return bench::Time([&] { ReadWhole(savePath, held); }); },
             [&] { return bench::Time([&] { view.LoadBufferFromFile(savePath); }); })},
        {"LoadBufferFromFile 16 MiB Intel HEX", "srec_info's parse of the file",
         bench::Compare(
             kHexLoadRuns, [&] { return bench::Time([&] { SrecInfo(hexPath); }); },
             [&] { return bench::Time([&] { view.LoadBufferFromFile(hexPath, ImageFormat::IntelHex); }); }),
         kHexLoadTarget},
        {"find again (F3) a pattern at the end of 16 MiB", "memmem over the same bytes",
         bench::Compare(
             kRuns,
             [&] {
                 return bench::Time([&] {
                     if (memmem(findImage.constData(), kImageSize, needle.constData(), needle.size()) == nullptr) {
                         Fail("hexview_bench: memmem");
                     }
                 });
             },
             [&] {
                 load(view, findImage);
                 modals.text = QString::fromLatin1(needle.toHex(' '));
                 view.Find();
                 view.Buffer().SetCursor(0);
                 return bench::Time([&] { view.FindNext(); });
             }),
         kFindTarget},
    };

    bench::BenchTable table(
        {"hex view and data buffer, 16 MiB", "floor", "floor ms", "ms", "step/floor", "target", "met"});
    for (const Step &step : steps) {
        const bench::Comparison &c = step.comparison;
        const bool met = c.wallRatio <= step.target;
        table.AddRow({step.name, step.floor, bench::Fixed(c.floor.wallSeconds * 1e3, 2),
                      bench::Fixed(c.step.wallSeconds * 1e3, 2), bench::Fixed(c.wallRatio, 2),
                      "<= " + bench::Fixed(step.target, 2), bench::YesNo(met)},
                     met);
    }
    if (!table.Report(resultsFolder + "/hexview.csv")) return 1;
    return table.AllMet() ? 0 : 1;
}
