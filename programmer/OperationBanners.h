// SPDX-License-Identifier: GPL-3.0-or-later
// The line logged before each chip operation, as the window's log shows it.
// The erase has none of its own.
#pragma once

#include <QString>

namespace banners {

inline const QString kIdentify = QStringLiteral("------------------- 检测芯片 -------------------");
inline const QString kRead = QStringLiteral("------------------- 读取模式 -------------------");
inline const QString kWrite = QStringLiteral("------------------- 写入模式 -------------------");
inline const QString kBlank = QStringLiteral("------------------- 查空模式 -------------------");
inline const QString kVerify = QStringLiteral("------------------- 校验模式 -------------------");
inline const QString kAutoProgram = QStringLiteral("----------------- 自动编程模式 -----------------");
inline const QString kSmartProgram = QStringLiteral("----------------- 智能编程模式 -----------------");

}  // namespace banners
