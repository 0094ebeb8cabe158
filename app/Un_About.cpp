// SPDX-License-Identifier: GPL-3.0-or-later
#include "Un_About.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "CentreOnScreen.h"
#include "pictures/Pictures.h"

// The dialog is laid out by hand with absolute geometry rather than a layout.
TfrmAbout::TfrmAbout(QWidget *owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("关于"));
    // Only a title and a close button are asked for, so the dialog has no minimise or maximise
    // buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(298, 168);
    // Called after setFixedSize, so the size is already final when the window is centred.
    CentreOnScreen(*this);

    // A sunken box line reads as a lowered outer and a raised inner bevel.
    auto *Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 281, 113);
    // Box with Sunken draws the two bevels that make the outline look engraved.
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);

    // The same size is given to the label and to RenderPicture, so the picture and the space it
    // sits in match.
    const QSize iconSize(65, 57);
    auto *ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(QRect(QPoint(8, 8), iconSize));
    ProgramIcon->setPixmap(RenderPicture(kAboutIconPicture, iconSize));

    auto *ProductName = new QLabel(QStringLiteral("Kestro编程器上位机"), Panel1);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    ProductName->move(88, 16);
    // The name labels are placed by position only; adjustSize makes each one as large as its text.
    ProductName->adjustSize();

    auto *MakerName = new QLabel(QStringLiteral("Kestro Electronics"), Panel1);
    MakerName->setObjectName(QStringLiteral("MakerName"));
    MakerName->move(8, 80);
    MakerName->adjustSize();

    auto *OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(207, 132, 75, 25);
    // As the default button, OK also answers the Enter key.
    OKButton->setDefault(true);
    // accept closes the dialog with the Accepted result.
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}
