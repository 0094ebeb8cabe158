// SPDX-License-Identifier: GPL-3.0-or-later
// The chip table file as the chip lookup reads it: read only, never created,
// bounded as the window's reads are.
#pragma once

#include <QString>

#include "ChipDetection.h"

// The table the chip table window opens: icdata.db in the working folder.
inline const QString kChipTableFile = QStringLiteral("icdata.db");

class ChipCatalogFile : public ChipCatalogSource {
public:
    explicit ChipCatalogFile(QString path);

    ChipCatalog Read() const override;

private:
    QString path_;
};
