// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's chip operations: each runs a chip routine of
// programmer/ on the window's buffer and log.
#include <QBuffer>
#include <QMessageBox>

#include "ChipCatalogFile.h"
#include "ChipDetection.h"
#include "ChipOperations.h"
#include "HexView.h"
#include "ModalRunner.h"
#include "OperationBanners.h"
#include "ProgramChip.h"
#include "ProgrammerLink.h"
#include "Un_Main.h"

// Each call looks up the programmer found last in state_, so an operation uses whichever
// programmer is current when it starts.
ProgrammerLink TfrmMain::Link() const {
    return ProgrammerLink::LastFound(state_);
}

void TfrmMain::btnGetIDClick() {
    if (RefuseWhenBusy()) {
        return;
    }
    // The identify command sets Busy itself and clears it before re-enabling items, so a click
    // that arrives while it runs is refused by RefuseWhenBusy.
    state_.Busy = 1;
    setCursor(Qt::WaitCursor);
    AppendLog(banners::kIdentify);
    const Detection detection = DetectChip(*this, Link(), ChipCatalogFile(kChipTableFile));
    // The id is stored whatever the detection's result, so an unknown or failed chip still decides
    // which items are enabled below.
    state_.LastChipId = detection.id90;
    // The lines are built before a known chip's capacity is stored, so DetectionLines receives the
    // capacity held until now.
    for (const QString &line : DetectionLines(detection, state_.CapacityKB)) AppendLog(line);
    if (detection.result == Detection::Result::Known) {
        state_.CapacityKB = static_cast<std::int32_t>(detection.capacityKB);
        state_.EraseBlockKB = static_cast<std::int32_t>(detection.blockKB);
    }
    state_.Busy = 0;
    // Only ids strictly between 0 and 0xFFFF enable the operation items; 0, 0xFFFF and anything
    // above or negative disable them.
    if (state_.LastChipId > 0 && state_.LastChipId < 0xFFFF) {
        EnableOperationItems();
    } else {
        DisableOperationItems();
    }
    unsetCursor();
}

void TfrmMain::btnReadDataClick() {
    RunStandardOperation(banners::kRead, [this] {
        QBuffer stream;
        stream.open(QIODevice::ReadWrite);
        // ReadChip's result is not tested here, so the view is loaded with whatever the stream
        // holds afterwards.
        ReadChip(*this, Link(), state_, stream);
        MPHexEditorEx1->LoadBufferFromStream(stream);
    });
}

void TfrmMain::btnWriteDataClick() {
    RunStandardOperation(banners::kWrite, [this] {
        QBuffer stream;
        stream.open(QIODevice::ReadWrite);
        // The view's whole buffer is copied into memory first; WriteChip then takes it from that
        // stream.
        MPHexEditorEx1->SaveBufferToStream(stream);
        WriteChip(*this, Link(), state_, stream);
    });
}

void TfrmMain::btnEraseICClick() {
    // Busy is tested before the question, so a click during a running operation is refused without
    // asking.
    if (RefuseWhenBusy()) {
        return;
    }
    QMessageBox question(QMessageBox::Question, QStringLiteral("询问"), QStringLiteral("你确定要擦除吗？"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setObjectName(QStringLiteral("EraseQuestion"));
    question.setDefaultButton(QMessageBox::Yes);
    // Any answer but Yes, including closing the box, leaves the chip untouched and never starts
    // the operation.
    if (modals_.Run(question) != QMessageBox::Yes) {
        return;
    }
    BeginOperation();
    EraseChip(*this, Link(), state_);
    EndOperation();
}

void TfrmMain::btnICBlankClick() {
    RunStandardOperation(banners::kBlank, [this] {
        QBuffer stream;
        stream.open(QIODevice::ReadWrite);
        ReadChip(*this, Link(), state_, stream);
        MPHexEditorEx1->LoadBufferFromStream(stream);
        // JudgeBlank judges the bytes exactly as read, after the view has been given the same
        // bytes.
        JudgeBlank(*this, stream.buffer());
    });
}

void TfrmMain::btnTestDataClick() {
    RunStandardOperation(banners::kVerify, [this] {
        QBuffer chip;
        chip.open(QIODevice::ReadWrite);
        // The chip is read before the view's buffer is saved, and the read's success goes with
        // both buffers to the comparison.
        const bool chipRead = ReadChip(*this, Link(), state_, chip);
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        MPHexEditorEx1->SaveBufferToStream(buffer);
        CompareChipWithBuffer(*this, chipRead, chip, buffer);
    });
}

// Erases and writes without asking and without the Busy and ChipSelected
// tests of the other operations.
void TfrmMain::btnAutoProgramClick() {
    RunOperation(banners::kAutoProgram, [this] {
        // EraseChip's result is not tested, so the write follows the erase in the same run and
        // under the same banner.
        EraseChip(*this, Link(), state_);
        QBuffer stream;
        stream.open(QIODevice::ReadWrite);
        MPHexEditorEx1->SaveBufferToStream(stream);
        WriteChip(*this, Link(), state_, stream);
    });
}

// Programs what differs from the hex view's buffer.
void TfrmMain::btnSmartProgramClick() {
    RunStandardOperation(banners::kSmartProgram, [this] {
        QBuffer image;
        image.open(QIODevice::ReadWrite);
        MPHexEditorEx1->SaveBufferToStream(image);
        // ProgramChip gets the view's whole buffer as one byte array.
        ProgramChip(*this, Link(), state_, image.buffer());
    });
}
