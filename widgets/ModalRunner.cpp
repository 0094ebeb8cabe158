// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModalRunner.h"

#include <QDialog>

// Blocks in QDialog::exec's own event loop until the dialog closes.
int ModalRunner::Run(QDialog &dialog) {
    return dialog.exec();
}
