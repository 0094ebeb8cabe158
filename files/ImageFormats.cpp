// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageFormats.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <QFileInfo>

namespace {

// Data bytes per record in both encoders. The last record takes what is left, so a 40-byte image
// gives records of 16, 16 and 8 bytes.
constexpr qsizetype kBytesPerRecord = 16;
// The longest record: a length byte of 255 and the bytes around the data.
constexpr qsizetype kMostRecordBytes = 255 + 5;
// Upper-case digits indexed by nibble, so the writer turns 0x3C into "3C".
constexpr char kDigits[] = "0123456789ABCDEF";
// The text the S0 header record carries. Its length sets that record's length byte.
constexpr QLatin1StringView kSRecordHeader("kestro");

// Gives each byte value its hex digit value, or -1, so one lookup both checks and decodes a
// character in either case: 'b' and 'B' give 11, 'G' gives -1. With 256 entries any unsigned byte
// is a valid index.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<std::int8_t>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        values['A' + digit] = static_cast<std::int8_t>(10 + digit);
        values['a' + digit] = static_cast<std::int8_t>(10 + digit);
    }
    return values;
}();

// Addresses in messages, e.g. 255 gives "0xFF".
QString Hex(std::uint64_t value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

// Always two digits, e.g. 5 gives "05". Used for record types and for bytes that can't be shown.
QString ByteHex(std::uint8_t value) {
    return QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// One line of the file, without its line end, and its number from 1.
struct Line {
    // Points into the file's content and is not NUL-terminated, so only `length` bytes may be
    // read.
    const char *text;
    // The length excludes the line end, including a trailing "\r".
    qsizetype length;
    qsizetype number;
};

// The image as the records fill it, with one bit per address that tells
// whether a record gave it, so two records giving one address different data
// are found wherever they lie in the file.
class ImageBuilder {
public:
    // The name is kept by reference, so the builder must not outlive the string it was given. The
    // decoders keep both in one scope.
    ImageBuilder(const QString &fileName, qsizetype capacity) : fileName_(fileName), capacity_(capacity) {}

    // A record without data gives no address, so it neither lengthens the
    // image nor reaches past the capacity.
    void Put(std::uint64_t address, const std::uint8_t *data, qsizetype count, qsizetype line) {
        if (count == 0) return;
        // The sum is taken in 64 bits, so the address is checked before it is narrowed. With
        // capacity 1024, address 1020 and count 8 give 1028 and are refused. A record that starts
        // inside the capacity but runs past it names the capacity in the message rather than its
        // own address.
        if (address + static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(capacity_)) {
            throw ImageFileError(ImageFileError::Kind::BeyondCapacity, fileName_, line,
                                 QStringLiteral("data at %1 lies beyond the capacity of %2 bytes")
                                     .arg(Hex(std::max<std::uint64_t>(address, capacity_)))
                                     .arg(capacity_));
        }
        // The narrowing is in range now, because address + count <= capacity.
        const auto first = static_cast<qsizetype>(address);
        Grow(first + count);
        auto *bytes = reinterpret_cast<std::uint8_t *>(image_.data());
        for (qsizetype index = 0; index < count; ++index) {
            const qsizetype at = first + index;
            // Each word covers 64 addresses: address 130 is bit 2 of word 2.
            std::uint64_t &word = written_[static_cast<std::size_t>(at >> 6)];
            const std::uint64_t bit = std::uint64_t{1} << (at & 63);
            // Only differing data is refused. Overlapping records that give the same bytes are
            // accepted.
            if ((word & bit) != 0 && bytes[at] != data[index]) {
                throw ImageFileError(
                    ImageFileError::Kind::Malformed, fileName_, line,
                    QStringLiteral("address %1 was already given other data by an earlier record").arg(Hex(at)));
            }
            word |= bit;
            bytes[at] = data[index];
        }
    }

    // Moves the image out, leaving the builder empty. The image ends one past the highest address
    // given.
    QByteArray Take() {
        return std::move(image_);
    }

private:
    // Room grows by doubling, so records in any order cost linear time.
    void Grow(qsizetype end) {
        const qsizetype size = image_.size();
        if (end <= size) return;
        // The reservation is capped at the capacity. With capacity 4096, 3000 reserved and end
        // 3100, it is min(4096, max(3100, 6000)) = 4096.
        if (end > image_.capacity()) {
            image_.reserve(std::min<qsizetype>(capacity_, std::max(end, 2 * image_.capacity())));
        }
        image_.resize(end);
        // New room is filled with FF, so gaps between records read as FF.
        std::memset(image_.data() + size, 0xFF, static_cast<std::size_t>(end - size));
        // New words start at zero, so the grown addresses count as not yet given.
        written_.resize(static_cast<std::size_t>((end + 63) / 64), 0);
    }

    const QString &fileName_;
    qsizetype capacity_;
    QByteArray image_;
    // One bit per image byte, set once a record gives that address.
    std::vector<std::uint64_t> written_;
};

// The lines of the content, "\n" or "\r\n" ended; empty lines are skipped.
// A file without a line that is not empty is refused as empty.
template <typename Record>
void ForEachLine(const QByteArray &content, const QString &fileName, Record record) {
    const char *next = content.constData();
    const char *end = next + content.size();
    // Counts every line, empty ones too, so error messages give the line as it stands in the file.
    qsizetype number = 0;
    bool any = false;
    while (next < end) {
        ++number;
        const auto *newline = static_cast<const char *>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
        const char *lineEnd = newline != nullptr ? newline : end;
        qsizetype length = lineEnd - next;
        // Strips one "\r" before the "\n". A line holding only "\r" becomes empty and is skipped.
        if (length > 0 && next[length - 1] == '\r') --length;
        if (length > 0) {
            any = true;
            record(Line{next, length, number});
        }
        // Past the "\n". On a last line without one, this goes past `end`, and the loop stops.
        next = lineEnd + 1;
    }
    if (!any) {
        throw ImageFileError(ImageFileError::Kind::Malformed, fileName, 1, QStringLiteral("the file is empty"));
    }
}

// The bytes of a record's hex digits after its first `skip` characters.
// Returns how many; refuses anything but an even count of hex digits.
qsizetype RecordBytes(const Line &line, qsizetype skip, std::uint8_t *bytes, const QString &fileName) {
    const qsizetype digits = line.length - skip;
    const auto malformed = [&](const QString &reason) {
        return ImageFileError(ImageFileError::Kind::Malformed, fileName, line.number, reason);
    };
    // Refuses an odd digit count and more bytes than `bytes` can hold. The caller's buffer must
    // have room for kMostRecordBytes.
    if (digits % 2 != 0 || digits / 2 > kMostRecordBytes) {
        throw malformed(QStringLiteral("bad syntax: %1 hex digits do not make a record").arg(digits));
    }
    // Read as unsigned so that every character indexes kHexValues within range.
    const auto *text = reinterpret_cast<const std::uint8_t *>(line.text + skip);
    for (qsizetype index = 0; index < digits / 2; ++index) {
        const int high = kHexValues[text[2 * index]];
        const int low = kHexValues[text[2 * index + 1]];
        if (high < 0 || low < 0) {
            // Points at the high digit when that one is bad, else at the low one. For ":1G" with
            // skip 1, the bad index is 2, shown as column 3.
            const qsizetype bad = skip + 2 * index + (high < 0 ? 0 : 1);
            const auto character = static_cast<std::uint8_t>(line.text[bad]);
            // Printable ASCII is quoted. Anything else is shown as a byte, e.g. a tab as "byte
            // 0x09".
            const QString shown = character >= 0x21 && character < 0x7F
                                      ? QStringLiteral("'%1'").arg(QLatin1Char(static_cast<char>(character)))
                                      : QStringLiteral("byte 0x") + ByteHex(character);
            throw malformed(QStringLiteral("bad syntax: %1 at column %2 is no hex digit").arg(shown).arg(bad + 1));
        }
        bytes[index] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digits / 2;
}

QByteArray DecodeIntelHex(const QByteArray &content, const QString &fileName, qsizetype capacity) {
    ImageBuilder image(fileName, capacity);
    // The address added to every data offset. It is set by type 02 (segment times 16) or type 04
    // (upper 16 bits).
    std::uint64_t base = 0;
    // True after a type 02 record: data offsets then wrap inside the 64 KiB segment.
    bool segmented = false;
    bool endSeen = false;
    // Where a missing end record is reported.
    qsizetype lastLine = 1;
    ForEachLine(content, fileName, [&](const Line &line) {
        lastLine = line.number;
        const auto malformed = [&](const QString &reason) {
            return ImageFileError(ImageFileError::Kind::Malformed, fileName, line.number, reason);
        };
        if (line.text[0] != ':') throw malformed(QStringLiteral("not an Intel HEX record"));
        // Any non-empty line after the end record is refused, even a well-formed one.
        if (endSeen) throw malformed(QStringLiteral("a record after the end-of-file record"));
        std::uint8_t bytes[kMostRecordBytes];
        const qsizetype count = RecordBytes(line, 1, bytes, fileName);
        // A record is a length byte, two offset bytes, a type, the data and a checksum, so 5 +
        // length bytes. ":00000001FF" gives 5 bytes with length 0.
        if (count < 5 || count != bytes[0] + 5) {
            throw malformed(QStringLiteral("bad syntax: the record's length does not match its line"));
        }
        std::uint8_t sum = 0;
        // All bytes, checksum included, must sum to 0 mod 256: 00+00+00+01+FF = 0x100.
        for (qsizetype index = 0; index < count; ++index) sum = static_cast<std::uint8_t>(sum + bytes[index]);
        if (sum != 0) throw malformed(QStringLiteral("bad checksum"));
        const qsizetype dataLength = bytes[0];
        const unsigned offset = bytes[1] << 8 | bytes[2];
        const std::uint8_t *data = bytes + 4;
        const auto expectLength = [&](qsizetype wanted) {
            if (dataLength != wanted) {
                throw malformed(QStringLiteral("bad syntax: record type %1 takes %2 data bytes")
                                    .arg(ByteHex(bytes[3]))
                                    .arg(wanted));
            }
        };
        switch (bytes[3]) {
        case 0x00:
            // With offset 0xFFF8 and 16 bytes, first is 8. Eight bytes go to base+0xFFF8 and eight
            // to base+0.
            if (segmented && offset + dataLength > 0x10000) {
                // A segment's offsets wrap round within its 64 KiB.
                const qsizetype first = 0x10000 - offset;
                image.Put(base + offset, data, first, line.number);
                image.Put(base, data + first, dataLength - first, line.number);
            } else {
                image.Put(base + offset, data, dataLength, line.number);
            }
            break;
        case 0x01:
            expectLength(0);
            endSeen = true;
            break;
        case 0x02:
            expectLength(2);
            // Segment 0x1000 gives base 0x10000.
            base = static_cast<std::uint64_t>(data[0] << 8 | data[1]) << 4;
            segmented = true;
            break;
        case 0x04:
            expectLength(2);
            // Upper word 0x0001 gives base 0x10000. Linear data does not wrap and may run past 64
            // KiB.
            base = static_cast<std::uint64_t>(data[0] << 8 | data[1]) << 16;
            segmented = false;
            break;
        // Start-address records are checked for length, and their address is ignored.
        case 0x03:
        case 0x05:
            expectLength(4);
            break;
        default:
            throw malformed(QStringLiteral("record type %1 is not defined in Intel HEX").arg(ByteHex(bytes[3])));
        }
    });
    if (!endSeen) {
        throw ImageFileError(ImageFileError::Kind::Malformed, fileName, lastLine,
                             QStringLiteral("the file ends without an end-of-file record"));
    }
    return image.Take();
}

// The address bytes of each S-record type; 0 for a type that is not defined.
constexpr std::array<int, 10> kSRecordAddressBytes = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

QByteArray DecodeSRecord(const QByteArray &content, const QString &fileName, qsizetype capacity) {
    ImageBuilder image(fileName, capacity);
    bool endSeen = false;
    // Data records so far, for checking S5 and S6 count records.
    std::uint64_t dataRecords = 0;
    ForEachLine(content, fileName, [&](const Line &line) {
        const auto malformed = [&](const QString &reason) {
            return ImageFileError(ImageFileError::Kind::Malformed, fileName, line.number, reason);
        };
        if (line.length < 2 || line.text[0] != 'S') throw malformed(QStringLiteral("not an S-record"));
        // A character that is not a digit falls outside 0 to 9 and is refused below.
        const int type = line.text[1] - '0';
        if (type < 0 || type > 9 || kSRecordAddressBytes[type] == 0) {
            throw malformed(QStringLiteral("record type S%1 is not defined in the S-record format").arg(line.text[1]));
        }
        // Checked after the type, so an undefined type after the end is reported as an undefined
        // type.
        if (endSeen) throw malformed(QStringLiteral("a record after the end record"));
        std::uint8_t bytes[kMostRecordBytes];
        const qsizetype count = RecordBytes(line, 2, bytes, fileName);
        const int addressBytes = kSRecordAddressBytes[type];
        // The length byte counts address, data and checksum, so the record is that plus one byte.
        // The shortest is length, address and checksum.
        if (count < addressBytes + 2 || count != bytes[0] + 1) {
            throw malformed(QStringLiteral("bad syntax: the record's length does not match its line"));
        }
        std::uint8_t sum = 0;
        for (qsizetype index = 0; index < count; ++index) sum = static_cast<std::uint8_t>(sum + bytes[index]);
        // All bytes, checksum included, sum to FF. "S9030000FC" gives 03+00+00+FC = 0xFF.
        if (sum != 0xFF) throw malformed(QStringLiteral("bad checksum"));
        std::uint64_t address = 0;
        // The address is big-endian.
        for (int index = 1; index <= addressBytes; ++index) address = address << 8 | bytes[index];
        const std::uint8_t *data = bytes + 1 + addressBytes;
        const qsizetype dataLength = count - addressBytes - 2;
        switch (type) {
        case 1:
        case 2:
        case 3:
            image.Put(address, data, dataLength, line.number);
            ++dataRecords;
            break;
        case 5:
        case 6:
            // The count must equal the data records before it.
            if (address != dataRecords) {
                throw malformed(QStringLiteral("the count record gives %1 data records, the file has %2 before it")
                                    .arg(address)
                                    .arg(dataRecords));
            }
            break;
        case 7:
        case 8:
        case 9:
            endSeen = true;
            break;
        // The S0 header is ignored. An S-record file may end without an end record.
        default:
            break;
        }
    });
    return image.Take();
}

// Builds record text and sums the bytes written since Begin, so End can append the checksum.
class RecordWriter {
public:
    explicit RecordWriter(qsizetype reserve) {
        text_.reserve(reserve);
    }

    void Byte(std::uint8_t value) {
        sum_ = static_cast<std::uint8_t>(sum_ + value);
        text_ += kDigits[value >> 4];
        text_ += kDigits[value & 0x0F];
    }

    void Bytes(const char *data, qsizetype count) {
        for (qsizetype index = 0; index < count; ++index) Byte(static_cast<std::uint8_t>(data[index]));
    }

    // The start text is not summed.
    void Begin(const char *start) {
        text_ += start;
        sum_ = 0;
    }

    // Intel HEX ends a record with the two's complement of its sum,
    // S-record with the ones' complement.
    void EndIntel() {
        // A sum of 0x3C gives 0xC4.
        Byte(static_cast<std::uint8_t>(-sum_));
        text_ += '\n';
    }

    void EndSRecord() {
        // A sum of 0x3C gives 0xC3.
        Byte(static_cast<std::uint8_t>(~sum_));
        text_ += '\n';
    }

    QByteArray Take() {
        return std::move(text_);
    }

private:
    QByteArray text_;
    std::uint8_t sum_ = 0;
};

QByteArray EncodeIntelHex(const QByteArray &image) {
    // A full record is ':' plus 21 bytes as 42 digits plus "\n", 44 characters. The reservation is
    // only an estimate.
    RecordWriter out((image.size() / kBytesPerRecord + 1) * 44 + 32);
    // Starts at 0, so an image under 64 KiB gets no type 04 record.
    std::uint64_t upper = 0;
    for (qsizetype address = 0; address < image.size(); address += kBytesPerRecord) {
        const qsizetype count = std::min(kBytesPerRecord, image.size() - address);
        // Each 64 KiB boundary gets a type 04 record. At 0x10000 that is ":020000040001F9".
        // Records never straddle a boundary, because 16 divides 65536.
        if (static_cast<std::uint64_t>(address) >> 16 != upper) {
            upper = static_cast<std::uint64_t>(address) >> 16;
            out.Begin(":");
            for (const int value : {2, 0, 0, 4}) out.Byte(static_cast<std::uint8_t>(value));
            out.Byte(static_cast<std::uint8_t>(upper >> 8));
            out.Byte(static_cast<std::uint8_t>(upper));
            out.EndIntel();
        }
        out.Begin(":");
        out.Byte(static_cast<std::uint8_t>(count));
        // Only the low 16 bits go in the offset. The type 04 record carries the rest.
        out.Byte(static_cast<std::uint8_t>(address >> 8));
        out.Byte(static_cast<std::uint8_t>(address));
        out.Byte(0);
        out.Bytes(image.constData() + address, count);
        out.EndIntel();
    }
    out.Begin(":");
    // The end record ":00000001FF". An empty image gives only this line.
    for (int index = 0; index < 4; ++index) out.Byte(index == 3 ? 1 : 0);
    out.EndIntel();
    return out.Take();
}

QByteArray EncodeSRecord(const QByteArray &image) {
    const std::uint64_t highest = image.isEmpty() ? 0 : static_cast<std::uint64_t>(image.size() - 1);
    // Width from the highest address: a 0x10000-byte image ends at 0xFFFF and uses 2 bytes,
    // 0x10001 bytes need 3.
    const int addressBytes = highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
    // S1, S2 or S3 for 2, 3 or 4 address bytes.
    const char dataType[] = {'S', static_cast<char>('0' + addressBytes - 1), '\0'};
    // S9, S8 or S7, matching the data width.
    const char endType[] = {'S', static_cast<char>('0' + 11 - addressBytes), '\0'};
    const auto address = [&](RecordWriter &out, std::uint64_t value) {
        for (int index = addressBytes - 1; index >= 0; --index) out.Byte(static_cast<std::uint8_t>(value >> 8 * index));
    };
    // Only an estimate of the text's size.
    RecordWriter out((image.size() / kBytesPerRecord + 1) * (2 * kBytesPerRecord + 16) + 64);
    out.Begin("S0");
    // Header bytes plus two address bytes and the checksum.
    out.Byte(static_cast<std::uint8_t>(kSRecordHeader.size() + 3));
    out.Byte(0);
    out.Byte(0);
    out.Bytes(kSRecordHeader.data(), kSRecordHeader.size());
    out.EndSRecord();
    for (qsizetype at = 0; at < image.size(); at += kBytesPerRecord) {
        const qsizetype count = std::min(kBytesPerRecord, image.size() - at);
        out.Begin(dataType);
        // The length counts address, data and checksum.
        out.Byte(static_cast<std::uint8_t>(count + addressBytes + 1));
        address(out, static_cast<std::uint64_t>(at));
        out.Bytes(image.constData() + at, count);
        out.EndSRecord();
    }
    out.Begin(endType);
    out.Byte(static_cast<std::uint8_t>(addressBytes + 1));
    // The end record gives start address 0. No S5 count record is written.
    address(out, 0);
    out.EndSRecord();
    return out.Take();
}

}  // namespace

std::optional<ImageFormat> FormatOfFileName(const QString &fileName) {
    // The text after the last dot, lower-cased, so "fw.HEX" gives hex. A name without a dot gives
    // an empty suffix and no format.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == u"bin") return ImageFormat::Binary;
    if (suffix == u"hex" || suffix == u"ihx" || suffix == u"ihex") return ImageFormat::IntelHex;
    if (suffix == u"srec" || suffix == u"s19" || suffix == u"s28" || suffix == u"s37" || suffix == u"mot") {
        return ImageFormat::SRecord;
    }
    return std::nullopt;
}

// The UTF-8 copy is kept so that what() returns a pointer that lives as long as the error.
ImageFileError::ImageFileError(Kind kind, const QString &fileName, qsizetype line, const QString &reason)
    : kind_(kind),
      line_(line),
      message_(QStringLiteral("%1: line %2: %3").arg(fileName).arg(line).arg(reason)),
      messageUtf8_(message_.toUtf8()) {}

ImageFileError::Kind ImageFileError::Reason() const {
    return kind_;
}

qsizetype ImageFileError::Line() const {
    return line_;
}

const QString &ImageFileError::Message() const {
    return message_;
}

const char *ImageFileError::what() const noexcept {
    return messageUtf8_.constData();
}

QByteArray DecodeImage(ImageFormat format, const QByteArray &content, const QString &fileName, qsizetype capacity) {
    switch (format) {
    case ImageFormat::IntelHex:
        return DecodeIntelHex(content, fileName, capacity);
    case ImageFormat::SRecord:
        return DecodeSRecord(content, fileName, capacity);
    case ImageFormat::Binary:
        break;
    }
    // Equal to the capacity is accepted. The content is returned unchanged, with no FF padding.
    if (content.size() > capacity) {
        throw ImageFileError(
            ImageFileError::Kind::BeyondCapacity, fileName, 1,
            QStringLiteral("the file's %1 bytes exceed the capacity of %2 bytes").arg(content.size()).arg(capacity));
    }
    return content;
}

QByteArray EncodeImage(ImageFormat format, const QByteArray &image) {
    switch (format) {
    case ImageFormat::IntelHex:
        return EncodeIntelHex(image);
    case ImageFormat::SRecord:
        return EncodeSRecord(image);
    case ImageFormat::Binary:
        break;
    }
    // A binary file is the image byte for byte.
    return image;
}
