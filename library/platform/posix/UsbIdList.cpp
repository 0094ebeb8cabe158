// SPDX-License-Identifier: LGPL-2.1-or-later
#include "UsbIdList.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include <nettle/sha2.h>

namespace vantu::usb {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// 128 bits of the digest: no two serials met by chance share them.
constexpr std::size_t kDigestDigits = 32;

// True for bytes of the form 10xxxxxx, which only ever follow the first byte of a UTF-8 character.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Each digest byte becomes two lowercase hex digits, high half first, so byte 0x4b gives "4b" and
// the whole digest gives 64 digits.
std::string Sha256Hex(std::string_view text) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t *>(text.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

// A carriage return counts as blank, so lines of a file with CRLF endings, which ParseIdFile
// splits at '\n', still parse.
std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Exactly four digits keep the value within 16 bits. For "1209": ((1*16+2)*16+0)*16+9 = 4617,
// which is 0x1209.
std::optional<std::uint16_t> ParseHex4(std::string_view digits) {
    if (digits.size() != 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return static_cast<std::uint16_t>(value);
}

// Skipped items keep their text without the surrounding blanks, ready for a trace line.
void Add(IdList &list, std::string_view item) {
    if (const std::optional<UsbId> id = ParseUsbId(item)) {
        list.ids.push_back(*id);
    } else {
        list.skipped.emplace_back(Trimmed(item));
    }
}

}  // namespace

// The text is split at its first colon, so "1:2:3456" fails because the product side has more than
// four characters.
std::optional<UsbId> ParseUsbId(std::string_view text) {
    text = Trimmed(text);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint16_t> vendor = ParseHex4(text.substr(0, colon));
    const std::optional<std::uint16_t> product = ParseHex4(text.substr(colon + 1));
    if (!vendor || !product) return std::nullopt;
    return UsbId{*vendor, *product};
}

IdList ParseIdItems(std::string_view text) {
    IdList list;
    // Running while start equals the size reads the item after the last comma; empty items such as
    // those in "a,,b" are dropped without counting as malformed.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        if (!Trimmed(item).empty()) Add(list, item);
        start = comma + 1;
    }
    return list;
}

IdList ParseIdFile(std::string_view content) {
    IdList list;
    if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
    // A last line without a line end is still read; a '#' ends the line's id text there.
    for (std::size_t start = 0; start < content.size();) {
        const std::size_t end = std::min(content.find('\n', start), content.size());
        std::string_view line = content.substr(start, end - start);
        line = line.substr(0, line.find('#'));
        if (!Trimmed(line).empty()) Add(list, line);
        start = end + 1;
    }
    return list;
}

// Content without any '\n' yields nothing, since even its first line may be cut short.
std::string_view WholeLines(std::string_view content) {
    const std::size_t end = content.rfind('\n');
    return end == std::string_view::npos ? std::string_view() : content.substr(0, end + 1);
}

IdList ChooseIds(const char *variable, const std::optional<std::string> &fileContent) {
    // A set variable replaces the whole list, the built-in id included; file ids are added after
    // the built-in one, and duplicates stay.
    if (variable != nullptr && variable[0] != '\0') return ParseIdItems(variable);
    IdList list;
    list.ids.push_back(kBuiltInId);
    if (fileContent) {
        IdList fromFile = ParseIdFile(*fileContent);
        list.ids.insert(list.ids.end(), fromFile.ids.begin(), fromFile.ids.end());
        list.skipped = std::move(fromFile.skipped);
    }
    return list;
}

bool Contains(const std::vector<UsbId> &ids, UsbId id) {
    return std::ranges::find(ids, id) != ids.end();
}

bool PortOrderLess(const PortLocation &a, const PortLocation &b) {
    // Vectors compare element by element, so bus 1 ports [2] comes before [2,3], which comes
    // before [3].
    return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports);
}

// Bus 1 with ports [2,3] gives "1-2.3"; no ports gives "usb1".
std::string LocationName(const PortLocation &location) {
    if (location.ports.empty()) return "usb" + std::to_string(location.bus);
    std::string name = std::to_string(location.bus);
    char separator = '-';
    for (const unsigned port : location.ports) {
        name += separator;
        name += std::to_string(port);
        separator = '.';
    }
    return name;
}

// The byte at `limit` is the first one left out. If it continues a character, the cut moves back
// onto that character's lead byte. For "aé" (61 C3 A9) with limit 2, the result is "a".
std::string_view Utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && IsContinuationByte(text[end])) --end;
    return text.substr(0, end);
}

std::string InstanceName(std::string_view serial, const PortLocation &location) {
    if (serial.empty()) return LocationName(location);
    std::string instance(serial);
    std::ranges::replace_if(
        instance, [](char c) { return c == '#' || c == '/' || c == '\\'; }, '_');
    // kMaxInstanceLength is 187. A longer serial keeps at most 154 bytes, then `~` and 32 hex
    // digits, for 187 bytes in all.
    if (instance.size() <= kMaxInstanceLength) return instance;
    // The digest is of the serial as given, so serials that differ only in
    // a separator made `_` stay apart too.
    const std::string digest = '~' + Sha256Hex(serial).substr(0, kDigestDigits);
    return std::string(Utf8Prefix(instance, kMaxInstanceLength - digest.size())) + digest;
}

}  // namespace vantu::usb
