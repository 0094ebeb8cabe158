// SPDX-License-Identifier: GPL-3.0-or-later
#include "Un_Tools.h"

#include <QCoreApplication>

#include "ExecutableVersion.h"

QString GetVersionString(const QString &executablePath) {
    const QString none = QStringLiteral("0.0.0.0");
    const std::uint32_t size = FileVersionInfoSize(executablePath);
    // A size of 0 means the file has no version record.
    if (size == 0) {
        return none;
    }
    const auto version = QueryRootBlock(FileVersionInfo(executablePath, size));
    if (!version) {
        return none;
    }
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version->fileVersionMS >> 16)
        .arg(version->fileVersionMS & 0xFFFF)
        .arg(version->fileVersionLS >> 16)
        .arg(version->fileVersionLS & 0xFFFF);
}

QString GetVersionString() {
    // Reads the version record of the running program's own file.
    return GetVersionString(QCoreApplication::applicationFilePath());
}
