// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the screenshots of the AppStream metadata: the windows as an operator
// sees them, against an in-process simulator, saved as PNG files into the
// folder KESTRO_SCREENSHOTS names. scripts/screenshots.sh runs it; the test
// run does not.
#include <functional>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "MainWindowFixture.h"

namespace {

class Screenshots : public MainWindowTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("KESTRO_SCREENSHOTS").isEmpty())
            << "KESTRO_SCREENSHOTS names no folder to save the pictures in";
        // Without one, every caption would be a row of empty boxes.
        ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
            << "no font here has Chinese characters: install fonts-wqy-zenhei or fonts-noto-cjk";
    }

    void UseSeedTable() {
        ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRO_SEED_TABLE), QStringLiteral("icdata.db")));
    }

    static void Save(QWidget &window, const char *name) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QString path = QDir(qEnvironmentVariable("KESTRO_SCREENSHOTS")).filePath(QLatin1String(name) + ".png");
        EXPECT_TRUE(window.grab().toImage().save(path)) << path.toStdString();
    }

    // Runs the dialog the menu item opens through `pose`, which sets it up and
    // saves it; the dialog is then closed.
    void ShowDialog(const char *item, const std::function<void(QDialog &)> &pose) {
        bool shown = false;
        modals_.answer = [&](QDialog &dialog) {
            dialog.show();
            pose(dialog);
            shown = true;
            return int(QDialog::Rejected);
        };
        Pick(item);
        EXPECT_TRUE(shown) << item << " opened no dialog";
    }
};

TEST_F(Screenshots, MainWindowAfterIdentifyAndRead) {
    UseSeedTable();
    StartProgrammer();
    Window();
    Pick("miGetID");
    EXPECT_TRUE(Log().last().startsWith(QStringLiteral("芯片型号:MX25L12845"))) << Log().last().toStdString();
    const qsizetype named = Log().size() - 1;
    Pick("miReadData");
    EXPECT_EQ(Buffer().Size(), Mx25l12845().capacity);
    // The log from the chip's name on, and the checksum of what was read.
    Find<QPlainTextEdit>("Memo1")->verticalScrollBar()->setValue(int(named));
    auto *checksum = Find<QLabel>("StbInfPanel5");
    EXPECT_TRUE(QTest::qWaitFor([checksum] { return !checksum->text().endsWith(QStringLiteral("…")); }));
    Save(Window(), "main-window");
}

TEST_F(Screenshots, SelfTestPanel) {
    StartProgrammer();
    ShowDialog("N7", [](QDialog &panel) {
        // A few contacts at the top of the socket switched on, the supply at
        // 3.3 V and the lamps lit.
        for (const char *name :
             {"cbZIF3V", "cbZIF01", "cbZIF02", "cbZIF03", "cbZIF37", "cbZIF38", "cbZIF39", "cbRUN"}) {
            auto *box = panel.findChild<QCheckBox *>(QLatin1String(name));
            ASSERT_NE(box, nullptr) << name;
            box->click();
        }
        Save(panel, "self-test");
    });
}

TEST_F(Screenshots, ChipTable) {
    UseSeedTable();
    ShowDialog("N17", [](QDialog &table) {
        table.resize(1248, 702);
        auto *grid = table.findChild<QTableView *>(QStringLiteral("gridIC"));
        ASSERT_NE(grid, nullptr);
        grid->selectRow(0);
        Save(table, "chip-table");
    });
}

}  // namespace
