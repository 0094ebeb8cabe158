// SPDX-License-Identifier: GPL-3.0-or-later
#include "HexDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CheckedInputDialog::CheckedInputDialog(const QString &title, const QString &prompt, QWidget *parent)
    : QDialog(parent), form_(new QFormLayout), input_(new QLineEdit(this)), reason_(new QLabel(this)) {
    setWindowTitle(title);
    input_->setObjectName(QStringLiteral("input"));
    reason_->setObjectName(QStringLiteral("reason"));
    reason_->setStyleSheet(QStringLiteral("color: maroon"));
    form_->addRow(prompt, input_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form_);
    layout->addWidget(reason_);
    layout->addWidget(buttons);
}

// Check runs on each OK. An empty reason clears the label and closes the dialog. Otherwise the
// dialog stays open with the reason shown and the text selected, so the next keys replace it.
void CheckedInputDialog::accept() {
    const QString reason = Check();
    reason_->setText(reason);
    if (reason.isEmpty()) {
        QDialog::accept();
    } else {
        input_->setFocus();
        input_->selectAll();
    }
}

QLineEdit &CheckedInputDialog::Input() const {
    return *input_;
}

QFormLayout &CheckedInputDialog::Form() const {
    return *form_;
}

GoToDialog::GoToDialog(qsizetype bufferSize, QWidget *parent)
    : CheckedInputDialog(QStringLiteral("转到偏移"), QStringLiteral("偏移 (0x12345、12345h 或十进制):"), parent),
      bufferSize_(bufferSize) {
    setObjectName(QStringLiteral("GoToDialog"));
}

qsizetype GoToDialog::Offset() const {
    return offset_;
}

QString GoToDialog::Check() {
    const std::optional<qsizetype> offset = ParseOffset(Input().text());
    if (!offset) return QStringLiteral("无法识别的偏移");
    // An offset equal to bufferSize_ is refused as well, so on an empty buffer every offset is
    // refused. Both numbers are shown in uppercase hex: with 0x100 bytes, typing 100h is refused
    // and names 0x100.
    if (*offset >= bufferSize_) {
        return QStringLiteral("偏移 0x%1 不在缓存内 (共 0x%2 字节)")
            .arg(QString::number(*offset, 16).toUpper(), QString::number(bufferSize_, 16).toUpper());
    }
    // offset_ changes only when the text is taken, so a refusal leaves the previous value.
    offset_ = *offset;
    return {};
}

FindDialog::FindDialog(const QString &text, PatternKind kind, QWidget *parent)
    : CheckedInputDialog(QStringLiteral("查找"), QStringLiteral("查找内容:"), parent), kind_(new QComboBox(this)) {
    setObjectName(QStringLiteral("FindDialog"));
    kind_->setObjectName(QStringLiteral("kind"));
    // In the order of PatternKind.
    kind_->addItems({QStringLiteral("十六进制字节"), QStringLiteral("ASCII 文本"), QStringLiteral("UTF-8 文本"),
                     QStringLiteral("GBK 文本")});
    // The combo index is the PatternKind's value, and Kind() casts it back the same way.
    kind_->setCurrentIndex(static_cast<int>(kind));
    Form().addRow(QStringLiteral("类型:"), kind_);
    Input().setPlaceholderText(QStringLiteral("DE AD BE EF"));
    Input().setText(text);
    // The last search text starts selected, so typing replaces it and OK repeats it.
    Input().selectAll();
}

PatternKind FindDialog::Kind() const {
    return static_cast<PatternKind>(kind_->currentIndex());
}

const QByteArray &FindDialog::Bytes() const {
    return bytes_;
}

QString FindDialog::Check() {
    Pattern pattern = PatternBytes(Input().text(), Kind());
    // bytes_ is set on every check, even when it fails; it is meant to be used only once the
    // dialog is accepted.
    bytes_ = std::move(pattern.bytes);
    return pattern.error;
}

FillDialog::FillDialog(QWidget *parent)
    : CheckedInputDialog(QStringLiteral("填充选区"), QStringLiteral("填充字节 (十六进制):"), parent) {
    setObjectName(QStringLiteral("FillDialog"));
    Input().setText(QStringLiteral("FF"));
}

char FillDialog::Value() const {
    return value_;
}

QString FillDialog::Check() {
    const std::optional<std::uint8_t> value = ParseFillByte(Input().text());
    if (!value) return QStringLiteral("请输入一个字节，00 到 FF");
    // value_ keeps its default 0xFF until a byte is taken.
    value_ = static_cast<char>(*value);
    return {};
}
