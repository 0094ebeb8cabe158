// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QCommandLineParser>

#include "ModalRunner.h"
#include "Un_About.h"
#include "Un_Const.h"
#include "Un_Main.h"

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    // The version that --version prints comes from the KESTRO_VERSION build definition.
    QApplication::setApplicationVersion(QStringLiteral(KESTRO_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The operator's program of the Kestro USB programmer: identify, erase, blank check, read,\n"
                       "write, verify and auto-program SPI NOR flash and 24Cxx EEPROM chips. The chip table\n"
                       "is icdata.db in the working folder."));
    parser.addHelpOption();
    parser.addVersionOption();
    // process() prints and exits the program for --help and --version, so no window is made in
    // those cases.
    parser.process(application);

    // These are declared before frmMain, so they are destroyed after the window that is given
    // them.
    RunState runState;
    ModalRunner modals;
    // Made at start and never shown; the help item opens a fresh one.
    TfrmAbout frmAbout;
    TfrmMain frmMain(runState, modals);
    frmMain.show();
    // exec() returns when the last window closes, and its code becomes the program's exit code.
    return application.exec();
}
