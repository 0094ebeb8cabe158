// SPDX-License-Identifier: GPL-3.0-or-later
// The capacity and speed dialog: the chip's capacity and erase block go into
// RunState, the serial clock divisor goes to the programmer at once
// (SpeedSetting.h). Every opening starts from the same contents; the dialog
// shows no current setting.
#pragma once

#include <cstdint>
#include <optional>

#include <QDialog>
#include <QString>

#include "Un_Const.h"

class ModalRunner;
class QComboBox;
class QLineEdit;
class QKeyEvent;
class QPushButton;

// The main window's log as the dialog writes to it.
class DialogLog {
public:
    virtual ~DialogLog() = default;
    virtual void ClearLog() = 0;
    virtual void AppendLog(const QString &line) = 0;
};

// The text as a decimal 32-bit integer, or nothing when it is not one.
std::optional<std::int32_t> IntegerValue(const QString &text);

// "'<text>' is not a valid integer value".
QString NotAnIntegerMessage(const QString &text);

class TfrmSetZizeSpeed : public QDialog {
    Q_OBJECT

public:
    // The error box of a text that is not an integer goes through modals.
    TfrmSetZizeSpeed(RunState &state, DialogLog &log, ModalRunner &modals, QWidget *parent = nullptr);

protected:
    // Escape does not close the dialog: each way out applies a setting.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPushButton *AddButton(const char *name, const QString &caption, int x, int y);
    // Apply capacity and block size.
    void Button1Click();
    // Send the speed.
    void Button2Click();
    // The text's integer value; when it has none, says so in an error box.
    std::optional<std::int32_t> IntegerOf(const QString &text);

    RunState &state_;
    DialogLog &log_;
    ModalRunner &modals_;
    QComboBox *cbCountKB = nullptr;
    QComboBox *cbBlockKB = nullptr;
    QLineEdit *Edit1 = nullptr;
};
