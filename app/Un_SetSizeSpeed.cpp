// SPDX-License-Identifier: GPL-3.0-or-later
#include "Un_SetSizeSpeed.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "CentreOnScreen.h"
#include "ModalRunner.h"
#include "SpeedSetting.h"

std::optional<std::int32_t> IntegerValue(const QString &text) {
    bool converted = false;
    // Base 10 only; an empty text or one with other characters, such as "12a", gives nothing.
    const int value = text.toInt(&converted, 10);
    if (!converted) return std::nullopt;
    return value;
}

QString NotAnIntegerMessage(const QString &text) {
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

TfrmSetZizeSpeed::TfrmSetZizeSpeed(RunState &state, DialogLog &log, ModalRunner &modals, QWidget *parent)
    : QDialog(parent), state_(state), log_(log), modals_(modals) {
    setObjectName(QStringLiteral("frmSetZizeSpeed"));
    setWindowTitle(QStringLiteral("设置容量和速度"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(406, 271);
    CentreOnScreen(*this);

    const auto addLabel = [this](const char *name, const QString &caption, int y) {
        auto *label = new QLabel(caption, this);
        label->setObjectName(QLatin1String(name));
        label->setGeometry(40, y, 110, 21);
    };
    // The labels sit 48 pixels apart, level with the controls beside them.
    addLabel("Label1", QStringLiteral("容量(KB)"), 32);
    addLabel("Label2", QStringLiteral("块大小(KB)"), 80);
    addLabel("Label3", QStringLiteral("ISP速度(0-255)"), 128);

    cbCountKB = new QComboBox(this);
    cbCountKB->setObjectName(QStringLiteral("cbCountKB"));
    cbCountKB->addItems({QStringLiteral("1"), QStringLiteral("8"), QStringLiteral("1024"), QStringLiteral("2048"),
                         QStringLiteral("4096"), QStringLiteral("8192"), QStringLiteral("16384")});
    // No capacity starts selected, so applying without a choice gives an empty text, an error box
    // and no change to the state.
    cbCountKB->setCurrentIndex(-1);
    cbCountKB->setGeometry(160, 30, 105, 24);

    cbBlockKB = new QComboBox(this);
    cbBlockKB->setObjectName(QStringLiteral("cbBlockKB"));
    cbBlockKB->addItems({QStringLiteral("32"), QStringLiteral("64")});
    // The block size starts at 64 on every opening.
    cbBlockKB->setCurrentText(QStringLiteral("64"));
    cbBlockKB->setGeometry(160, 78, 105, 24);

    Edit1 = new QLineEdit(QStringLiteral("0"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(160, 126, 105, 24);

    // Each action has a button that keeps the dialog open and one that also
    // closes it.
    connect(AddButton("btnSetSize", QStringLiteral("设置容量"), 290, 30), &QPushButton::clicked, this,
            &TfrmSetZizeSpeed::Button1Click);
    connect(AddButton("btnSetSpeed", QStringLiteral("设置速度"), 290, 126), &QPushButton::clicked, this,
            &TfrmSetZizeSpeed::Button2Click);
    // The dialog closes even when the capacity or block size was refused.
    connect(AddButton("Button1", QStringLiteral("确定"), 100, 200), &QPushButton::clicked, this, [this] {
        Button1Click();
        accept();
    });
    QPushButton *Button2 = AddButton("Button2", QStringLiteral("关闭"), 230, 200);
    // Close is the only button that takes Enter, so Enter sends the speed and closes.
    Button2->setDefault(true);
    connect(Button2, &QPushButton::clicked, this, [this] {
        Button2Click();
        accept();
    });
}

QPushButton *TfrmSetZizeSpeed::AddButton(const char *name, const QString &caption, int x, int y) {
    auto *button = new QPushButton(caption, this);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, y, 75, 25);
    // Without this, a focused button would take Enter instead of Close.
    button->setAutoDefault(false);
    return button;
}

void TfrmSetZizeSpeed::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own handler, which would reject the dialog on Escape, is skipped; other keys
        // still reach it.
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmSetZizeSpeed::Button1Click() {
    // The log is cleared first, even when the capacity then fails to parse.
    log_.ClearLog();
    const std::optional<std::int32_t> capacity = IntegerOf(cbCountKB->currentText());
    if (!capacity) return;
    // Capacity is stored before the block size is parsed, so a bad block size leaves the new
    // capacity beside the old block size, with ChipSelected unchanged.
    state_.CapacityKB = *capacity;
    const std::optional<std::int32_t> block = IntegerOf(cbBlockKB->currentText());
    if (!block) return;
    state_.EraseBlockKB = *block;
    // These two flags are set only when both values parsed.
    state_.ChipSelected = 1;
    state_.LargeTransfer = 0;
    log_.AppendLog(QStringLiteral("当前芯片cbCountKB=") + cbCountKB->currentText());
    log_.AppendLog(QStringLiteral("当前芯片cbBlockKB=") + cbBlockKB->currentText());
}

void TfrmSetZizeSpeed::Button2Click() {
    const std::optional<std::int32_t> speed = IntegerOf(Edit1->text());
    if (!speed) return;
    // No range test: only the low 8 bits travel.
    const std::optional<std::uint8_t> inEffect = SendSpeed(static_cast<std::uint8_t>(*speed & 0xFF));
    // Nothing is logged when SendSpeed returns no value.
    if (inEffect) {
        log_.AppendLog(SpiSpeedLine(*inEffect));
    }
}

std::optional<std::int32_t> TfrmSetZizeSpeed::IntegerOf(const QString &text) {
    const std::optional<std::int32_t> value = IntegerValue(text);
    if (!value) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Kestro_QX"), NotAnIntegerMessage(text), QMessageBox::Ok,
                        this);
        box.setObjectName(QStringLiteral("ErrorBox"));
        // Run through modals_ like the window's other boxes.
        modals_.Run(box);
    }
    return value;
}
