// SPDX-License-Identifier: GPL-3.0-or-later
// The hex view's small dialogs: go to an offset, find bytes or text, fill
// the selection. Each keeps itself open, with the reason shown in it, while
// what was typed cannot be used. Controls carry objectNames for the tests.
#pragma once

#include <QByteArray>
#include <QDialog>

#include "HexSearch.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;

// A line to type into, a line for the reason of a refusal, OK and Cancel.
class CheckedInputDialog : public QDialog {
public:
    void accept() override;
    QLineEdit &Input() const;

protected:
    CheckedInputDialog(const QString &title, const QString &prompt, QWidget *parent);
    // The reason what was typed is refused; empty when it is taken.
    virtual QString Check() = 0;
    QFormLayout &Form() const;

private:
    QFormLayout *form_;
    QLineEdit *input_;
    QLabel *reason_;
};

class GoToDialog : public CheckedInputDialog {
public:
    GoToDialog(qsizetype bufferSize, QWidget *parent);
    qsizetype Offset() const;

protected:
    QString Check() override;

private:
    qsizetype bufferSize_;
    qsizetype offset_ = 0;
};

// Offers the text and kind of the last find.
class FindDialog : public CheckedInputDialog {
public:
    FindDialog(const QString &text, PatternKind kind, QWidget *parent);
    const QByteArray &Bytes() const;
    PatternKind Kind() const;

protected:
    QString Check() override;

private:
    QComboBox *kind_;
    QByteArray bytes_;
};

class FillDialog : public CheckedInputDialog {
public:
    explicit FillDialog(QWidget *parent);
    char Value() const;

protected:
    QString Check() override;

private:
    char value_ = '\xFF';
};
