// The chip table file as the chip lookup reads it: read only, never created,
// bounded as the window's reads are.
#pragma once

#include <QString>

#include "ChipDetection.h"

class ChipCatalogFile : public ChipCatalogSource {
public:
    explicit ChipCatalogFile(QString path);

    ChipCatalog Read() const override;

private:
    QString path_;
};
