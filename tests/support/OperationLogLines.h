// SPDX-License-Identifier: GPL-3.0-or-later
// The log lines of the chip operations. The window tests write elapsed
// times as N (kElapsed, WithElapsedAsN), since how long an operation took is
// not what they check.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

inline const QString kElapsed = QStringLiteral("用时:N秒");
inline const QString kReading = QStringLiteral("正在读取数据，请稍等...");
inline const QString kReadDone = QStringLiteral("读取数据已完成...");
inline const QString kWriteBanner = QStringLiteral("------------------- 写入模式 -------------------");
inline const QString kWriting = QStringLiteral("正在写数据，请稍等...");
inline const QString kWritten = QStringLiteral("写数据已完成...");
inline const QString kErasing = QStringLiteral("正在擦除芯片，请稍等...");
inline const QString kEraseDone = QStringLiteral("擦除芯片完成...");
inline const QString kEraseFailed = QStringLiteral("擦除芯片失败...");
inline const QString kVerifyBanner = QStringLiteral("------------------- 校验模式 -------------------");
inline const QString kSame = QStringLiteral("芯片中的数据与缓存中的数据一致！");
inline const QString kDifferent = QStringLiteral("芯片中的数据与缓存中的数据不一致！");
inline const QString kIdentifyBanner = QStringLiteral("------------------- 检测芯片 -------------------");
inline const QString kReadBanner = QStringLiteral("------------------- 读取模式 -------------------");
inline const QString kBlankBanner = QStringLiteral("------------------- 查空模式 -------------------");
inline const QString kAutoBanner = QStringLiteral("----------------- 自动编程模式 -----------------");
inline const QString kSmartBanner = QStringLiteral("----------------- 智能编程模式 -----------------");
inline const QString kReadingOld = QStringLiteral("正在读取芯片原有数据，请稍等...");
inline const QString kErasingBlocks = QStringLiteral("正在擦除块，请稍等...");
inline const QString kReadingBack = QStringLiteral("正在回读校验，请稍等...");
inline const QString kProgrammed = QStringLiteral("智能编程完成，数据一致！");
inline const QString kProgramFailed = QStringLiteral("智能编程失败...");

// The counts line of a program: blocks unchanged, written without erasing,
// erased, and units written.
inline QString ProgramCounts(int unchanged, int withoutErase, int erased, int units) {
    return QStringLiteral("未变块:%1 免擦除写入块:%2 擦除块:%3 写入单元:%4")
        .arg(unchanged)
        .arg(withoutErase)
        .arg(erased)
        .arg(units);
}

inline QStringList WithElapsedAsN(QStringList lines) {
    lines.replaceInStrings(QRegularExpression(QStringLiteral("^用时:\\d+秒$")), kElapsed);
    return lines;
}
