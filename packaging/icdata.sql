-- The chip table a new operator starts with: the chips the main window names
-- as known to work. Written here in UTF-8; the build turns the text into GBK,
-- the bytes the window reads and writes.
-- Count is the capacity in bytes, Block and Sector the number of each. The ids
-- are the numbers the program shows for the chip's 0x90 and 0x9F replies, the
-- first byte lowest: identify logs 17C2 for an MX25L12845 answering C2 17.
create table ic (
  "Index" INTEGER,
  ID90 TEXT,
  ID9F TEXT,
  Model TEXT COLLATE NOCASE UNIQUE,
  CountKB INTEGER,
  BlockKB INTEGER,
  SectorKB REAL,
  Manufacturers TEXT,
  Description TEXT,
  Remark TEXT,
  PinDescription TEXT,
  PinJpg BLOB,
  Count INTEGER,
  Block INTEGER,
  Sector INTEGER
);

insert into ic ("Index", ID90, ID9F, Model, CountKB, BlockKB, SectorKB, Manufacturers, Description, Remark,
                PinDescription, PinJpg, Count, Block, Sector) values
  (1, '17C2', '1820C2', 'MX25L12845', 16384, 64, 4, '旺宏', 'SPI NOR 闪存，128 Mbit', '经测试能读写', '配置引脚 MX25L，写模式 MX25L', NULL, 16777216, 256, 4096),
  (2, '17C2', '1820C2', 'MX25L12805', 16384, 64, 4, '旺宏', 'SPI NOR 闪存，128 Mbit', '经测试能读写', '配置引脚 MX25L，写模式 MX25L', NULL, 16777216, 256, 4096),
  (3, '16C2', '1720C2', 'MX25L6445EM2I', 8192, 64, 4, '旺宏', 'SPI NOR 闪存，64 Mbit', '经测试能读写', '配置引脚 MX25L，写模式 MX25L', NULL, 8388608, 128, 2048),
  (4, '15C2', '1620C2', 'MX25L3205DM-12G', 4096, 64, 4, '旺宏', 'SPI NOR 闪存，32 Mbit', '经测试能读写', '配置引脚 MX25L，写模式 MX25L', NULL, 4194304, 64, 1024),
  (5, '41BF', '4125BF', 'SST25VF016B', 2048, 64, 4, 'SST', 'SPI NOR 闪存，16 Mbit', '经测试能读写', '配置引脚 MX25L，写模式 SST25VF016B', NULL, 2097152, 32, 512);
