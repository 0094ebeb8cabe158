// SPDX-License-Identifier: GPL-3.0-or-later
#include "CentreOnScreen.h"

#include <QScreen>
#include <QWidget>

// Subtracts the window's own local centre from the available area's centre, giving the top-left
// point that centres the window.
void CentreOnScreen(QWidget &window) {
    if (const QScreen *screen = window.screen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
}
