// SPDX-License-Identifier: GPL-3.0-or-later
#include "Lamp.h"

#include <QPainter>
#include <QRadialGradient>

// The fixed size policy keeps layouts from stretching or squeezing the lamp, so it stays at its 24
// by 24 size hint.
Lamp::Lamp(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Lamp::SetLit(bool lit) {
    // Repaints only on a real change, so setting the same state again costs no redraw.
    if (lit_ != lit) {
        lit_ = lit;
        update();
    }
}

QSize Lamp::sizeHint() const {
    return {24, 24};
}

void Lamp::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves a 2-pixel margin on each side and centres the circle: a 24 by 24 widget gives a side
    // of 20 with the bulb at (2, 2).
    const int side = qMin(width(), height()) - 4;
    const QRectF bulb((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    const QColor colour = lit_ ? QColor(0x20, 0xD0, 0x20) : QColor(0x80, 0x80, 0x80);
    // The highlight sits up and to the left by a fifth of the side, with radius side / 1.5; for
    // side 20 that is a 4-pixel shift and a radius of about 13.3.
    QRadialGradient shine(bulb.center() - QPointF(side / 5.0, side / 5.0), side / 1.5);
    shine.setColorAt(0, colour.lighter(170));
    shine.setColorAt(1, colour.darker(130));
    painter.setPen(QPen(Qt::darkGray, 1));
    painter.setBrush(shine);
    painter.drawEllipse(bulb);
}
