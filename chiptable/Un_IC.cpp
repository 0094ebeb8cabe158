// SPDX-License-Identifier: GPL-3.0-or-later
#include "Un_IC.h"

#include <set>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "CentreOnScreen.h"
#include "ChipCatalogFile.h"
#include "ChipTableDb.h"
#include "ChipTableModel.h"
#include "ModalRunner.h"

// Builds the grid and buttons, then opens the file and loads the model in FormCreate.
TfrmIC::TfrmIC(ModalRunner &modals, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      modals_(modals) {
    setObjectName(QStringLiteral("frmIC"));
    setWindowTitle(QStringLiteral("芯片维护"));

    gridIC = new QTableView(this);
    gridIC->setObjectName(QStringLiteral("gridIC"));
    gridIC->horizontalHeader()->setMinimumSectionSize(20);
    gridIC->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    gridIC->verticalHeader()->setMinimumWidth(20);
    // The dialog sees the grid's key presses first; see eventFilter.
    gridIC->installEventFilter(this);

    Button1 = new QPushButton(QStringLiteral("新增"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("删除"), this);
    Button2->setObjectName(QStringLiteral("Button2"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(gridIC);
    layout->addLayout(buttons);

    resize(960, 320);
    CentreOnScreen(*this);
    FormCreate();
}

TfrmIC::~TfrmIC() = default;

void TfrmIC::FormCreate() {
    // The default ReadWrite access creates a missing file.
    database_ = std::make_unique<ChipTableDb>(kChipTableFile);
    if (!database_->HasConnection()) {
        ShowError(QStringLiteral("Cannot open database"));
        // model_ stays null here, so eventFilter leaves the keys alone and no signals are
        // connected.
        return;
    }
    model_ = std::make_unique<ChipTableModel>(*database_);
    connect(model_.get(), &ChipTableModel::ValueRefused, this, &TfrmIC::ShowError);
    // After a failed load the grid still gets the model, which is then empty and read-only.
    if (auto error = model_->Load()) {
        ShowError(error->Text());
    }
    gridIC->setModel(model_.get());
    // The selection model exists only once the model is set.
    connect(gridIC->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TfrmIC::LeaveRow);
    connect(Button1, &QPushButton::clicked, this, &TfrmIC::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfrmIC::Button2Click);
}

bool TfrmIC::HasConnection() const {
    return database_->HasConnection();
}

void TfrmIC::ShowError(const QString &message) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Kestro_QX"), message, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ErrorBox"));
    modals_.Run(box);
}

void TfrmIC::LeaveRow(const QModelIndex &, const QModelIndex &previous) {
    // Only the row being edited is finished when the current row moves away from it.
    if (!previous.isValid() || model_->EditingRow() != previous.row()) {
        return;
    }
    if (auto error = model_->FinishRow()) {
        ShowError(error->Text());
        // Back to the row that is still being edited.
        gridIC->setCurrentIndex(previous);
    }
}

void TfrmIC::InsertRow(int position) {
    if (auto error = model_->InsertRow(position)) {
        ShowError(error->Text());
        return;
    }
    // -1 when the model is read-only and nothing was inserted.
    const int inserted = model_->EditingRow();
    if (inserted >= 0) {
        // Keeps the current column, or column 0 when there is no current cell.
        gridIC->setCurrentIndex(model_->index(inserted, qMax(gridIC->currentIndex().column(), 0)));
    }
}

void TfrmIC::DeleteSelectedRows() {
    const QModelIndex current = gridIC->currentIndex();
    if (!current.isValid()) {
        return;
    }
    // Several selected cells in one row count once, and the rows come out in order.
    std::set<int> selected;
    for (const QModelIndex &index : gridIC->selectionModel()->selectedIndexes()) {
        selected.insert(index.row());
    }
    // With at most one selected row, only the current row is deleted.
    QList<int> rows{current.row()};
    QString question = QStringLiteral("删除记录?");
    if (selected.size() > 1) {
        rows = QList<int>(selected.begin(), selected.end());
        question = QStringLiteral("删除所有选择的记录?");
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Kestro_QX"), question, QMessageBox::Ok | QMessageBox::Cancel,
                    this);
    box.setObjectName(QStringLiteral("ConfirmBox"));
    // Cancel as the default, so pressing Enter does not delete.
    box.setDefaultButton(QMessageBox::Cancel);
    if (modals_.Run(box) != QMessageBox::Ok) {
        return;
    }
    if (auto error = model_->DeleteRows(rows)) {
        ShowError(error->Text());
    }
}

// The buttons do what the grid's Insert and Delete keys do, and give the grid
// the keyboard back so the operator types on.
void TfrmIC::Button1Click() {
    // With no current row, the row is -1, so the new row goes at the top.
    InsertRow(qMax(gridIC->currentIndex().row(), 0));
    gridIC->setFocus();
}

void TfrmIC::Button2Click() {
    DeleteSelectedRows();
    gridIC->setFocus();
}

// The grid's own keys: Insert inserts before the current row, Down on the
// last row appends, Delete deletes, Escape gives up the row's edit. Keys typed
// into a cell editor never come here.
bool TfrmIC::eventFilter(QObject *watched, QEvent *event) {
    // Only the grid's key presses are handled, and only once a model exists.
    if (watched != gridIC || event->type() != QEvent::KeyPress || !model_) {
        return QDialog::eventFilter(watched, event);
    }
    const auto *key = static_cast<QKeyEvent *>(event);
    const int row = gridIC->currentIndex().row();
    const int last = model_->rowCount() - 1;
    switch (key->key()) {
    case Qt::Key_Insert:
        InsertRow(qMax(row, 0));
        return true;
    case Qt::Key_Down:
        // Away from the last row, Down keeps its usual move.
        if (row != last) {
            return false;
        }
        // A blank new row already at the end is not followed by another.
        if (!model_->IsBlankNewRow(last)) {
            InsertRow(last + 1);
        }
        return true;
    case Qt::Key_Delete:
        DeleteSelectedRows();
        return true;
    case Qt::Key_Escape:
        // With no edit, Escape goes on to its usual handling.
        if (model_->EditingRow() < 0) {
            return false;
        }
        model_->CancelRow();
        return true;
    default:
        return false;
    }
}
