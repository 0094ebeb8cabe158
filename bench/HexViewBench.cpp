// How the data buffer and its hex view cope with the largest image the
// program handles (16 MiB): load from a memory stream, paint, scroll to the
// end, edit, undo, save, load from a file. Each step is measured beside a
// floor in the same run: the loads and the save beside the same bytes moved
// with plain calls, the view's steps beside the same step on a view holding
// 64 KiB. The ratios show what the program and the buffer's size add.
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
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "BenchTable.h"
#include "FloorSave.h"
#include "HexView.h"

namespace {

constexpr qsizetype kImageSize = 16 << 20;
constexpr qsizetype kSmallSize = 64 << 10;
constexpr int kRuns = 21;
constexpr double kRatioTarget = 1.5;

struct Step {
    const char *name;
    const char *floor;
    bench::Comparison comparison;
};

void Fail(const char *what) {
    std::perror(what);
    std::exit(1);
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
    };

    bench::BenchTable table(
        {"hex view and data buffer, 16 MiB", "floor", "floor ms", "ms", "step/floor", "target", "met"});
    for (const Step &step : steps) {
        const bench::Comparison &c = step.comparison;
        const bool met = c.wallRatio <= kRatioTarget;
        table.AddRow({step.name, step.floor, bench::Fixed(c.floor.wallSeconds * 1e3, 2),
                      bench::Fixed(c.step.wallSeconds * 1e3, 2), bench::Fixed(c.wallRatio, 2),
                      "<= " + bench::Fixed(kRatioTarget, 2), bench::YesNo(met)},
                     met);
    }
    if (!table.Report(resultsFolder + "/hexview.csv")) return 1;
    return table.AllMet() ? 0 : 1;
}
