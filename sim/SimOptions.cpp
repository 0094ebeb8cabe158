// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimOptions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Units travel in 16 bits, erase block indexes in 8, the read header's length in 16.
constexpr std::uint64_t kMaxUnit = 0xFFFF;
// The block index on the wire runs from 0 to 255 and a block number is index + 1, so the highest
// block a fault may name is 256.
constexpr std::uint64_t kMaxEraseBlock = 256;
constexpr std::uint64_t kMaxHeaderLength = 0xFFFF;
// Every junk byte is a message of its own held in memory until sent.
constexpr std::uint64_t kMaxAckJunk = 0xFFFF;
// 60,000,000 microseconds is a 60-second frame, the longest pace --latency-us accepts.
constexpr std::uint64_t kMaxLatencyUs = 60'000'000;
// A padded read reply stays within one message the pipe can carry.
constexpr std::uint64_t kMaxReplyPadding = 0xFFFF;

// These options never take a value. "-h" is the only one without a leading "--", which is why the
// parse loop admits it by name before anything else.
constexpr std::array<std::string_view, 5> kFlags = {"--help", "-h", "--list-chips", "--wrong-echo", "--log-frames"};
// A name listed here passes the unknown-option check and gets its value taken. The if-chain in
// ParseSimOptions then reads that value, so a new valued option needs both an entry here and a
// branch there.
constexpr std::array<std::string_view, 14> kOptionsWithValue = {
    "--chip",          "--image",          "--save",     "--instance",      "--latency-us", "--timing",
    "--drop-at-unit",  "--drop-on",        "--no-reply", "--header-length", "--ack-junk",   "--fail-erase-block",
    "--reply-padding", "--flaky-read-unit"};

// Accepts only digits of `base` that cover the whole text: a sign, a space or a trailing character
// leaves `stop` short of `end` and fails. A value beyond 64 bits gives result_out_of_range and
// fails too. In base 16, "0x1F" and "1F" both give 31, while "0x" alone is empty after the prefix
// and fails.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, int base) {
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value, base);
    if (status != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Wraps the text in single quotes for error messages without escaping anything inside it.
std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '\'').append(text).append(1, '\'');
    return quoted;
}

// Deleter for unique_ptr, so every return path of LoadImageFile closes the file.
struct FileCloser {
    void operator()(std::FILE *file) const {
        std::fclose(file);
    }
};

// write may take fewer bytes than asked, so the loop advances and retries until all are written.
// EINTR is retried; any other error returns false and leaves errno for SaveImageFile to report. A
// size of 0 returns true without a call.
bool WriteAll(int fd, const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes a rename in the folder of `path` survive a crash of the system.
void SyncFolderOf(const std::string &path) {
    // "img.bin" gives ".", "/img.bin" gives "/", and "out/img.bin" gives "out".
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that can't be opened skips the sync silently; the save still counts as done.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Starts from SimOptions' defaults, so a field no argument mentions keeps its default and a
// repeated option overwrites the earlier value. Each argument is split at '=', classified as a
// flag or a valued option, given its value inline or from the next argument, then dispatched by
// name.
std::optional<SimOptions> ParseSimOptions(std::span<const std::string_view> args, std::string *error) {
    SimOptions options;
    // With a null `error`, a failure only returns nullopt.
    const auto fail = [error](std::string reason) -> std::optional<SimOptions> {
        if (error != nullptr) *error = std::move(reason);
        return std::nullopt;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A bare word stops the parse, and so does any single-dash argument other than "-h", "-"
        // included.
        if (!arg.starts_with("--") && arg != "-h") return fail("unexpected argument " + Quoted(arg) + " (see --help)");

        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        // The split is at the first '=': "--chip=A=B" names --chip with value "A=B". "--chip="
        // gives an empty inline value, which still counts as given and does not consume the next
        // argument.
        if (const auto equals = arg.find('='); equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
        }
        const std::string option(name);

        if (std::ranges::find(kFlags, name) != kFlags.end()) {
            // Even an empty inline value is refused, so "--help=" fails.
            if (inlineValue) return fail(option + " takes no value");
            if (name == "--help" || name == "-h") options.help = true;
            if (name == "--list-chips") options.listChips = true;
            if (name == "--wrong-echo") options.faults.wrongEcho = true;
            if (name == "--log-frames") options.logFrames = true;
            continue;
        }

        if (std::ranges::find(kOptionsWithValue, name) == kOptionsWithValue.end()) {
            return fail("unknown option " + Quoted(name) + " (see --help)");
        }

        std::string_view value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even when it starts with "--": "--image
            // --save" sets imagePath to "--save".
            value = args[++i];
        } else {
            return fail(option + " needs a value (see --help)");
        }

        std::string numberError;
        // Decimal only, with inclusive bounds. On failure it leaves the message in numberError for
        // the caller to pass to fail. For example, "1000" for --latency-us gives 1000, while "+5"
        // or "5 " fail.
        const auto number = [&](std::uint64_t min, std::uint64_t max) -> std::optional<std::uint64_t> {
            const auto parsed = ParseUnsigned(value, 10);
            if (parsed && *parsed >= min && *parsed <= max) return parsed;
            numberError = option + ": " + Quoted(value) + " is not a number from " + std::to_string(min) + " to " +
                          std::to_string(max);
            return std::nullopt;
        };

        if (name == "--chip") {
            options.chip = FindChipModel(value);
            if (options.chip == nullptr) return fail("--chip: no chip model " + Quoted(value) + " (see --list-chips)");
        } else if (name == "--image" || name == "--save") {
            // An empty path is refused because an empty imagePath or savePath means the option is
            // not set.
            if (value.empty()) return fail(option + " needs a file name");
            (name == "--image" ? options.imagePath : options.savePath) = value;
        } else if (name == "--instance") {
            // The name becomes part of a folder name whose fields are split at '#'.
            if (value.empty() || value.find_first_of("/#") != std::string_view::npos || value == "." || value == "..") {
                return fail("--instance: " + Quoted(value) + " is not a usable name (not empty, no '/' or '#')");
            }
            options.instance = value;
        } else if (name == "--latency-us") {
            const auto us = number(0, kMaxLatencyUs);
            if (!us) return fail(numberError);
            options.latency = std::chrono::microseconds(*us);
        } else if (name == "--timing") {
            if (value == "none") {
                options.timing = TimingMode::None;
            } else if (value == "typical") {
                options.timing = TimingMode::Typical;
            } else if (value == "max") {
                options.timing = TimingMode::Max;
            } else {
                return fail("--timing: " + Quoted(value) + " is not none, typical or max");
            }
        } else if (name == "--drop-at-unit") {
            // Units start at 1 because 0 in Faults means never.
            const auto unit = number(1, kMaxUnit);
            if (!unit) return fail(numberError);
            options.faults.dropAtUnit = static_cast<std::uint32_t>(*unit);
        } else if (name == "--drop-on" || name == "--no-reply") {
            // Codes are hex, so "12" and "0x12" both give 0x12. A value above 0xFF is refused.
            const auto code = ParseUnsigned(value, 16);
            if (!code || *code > 0xFF)
                return fail(std::string(name) + ": " + Quoted(value) + " is not a command code (hex, 00 to FF)");
            (name == "--drop-on" ? options.faults.dropOnCommand : options.faults.noReplyTo) =
                static_cast<std::uint8_t>(*code);
        } else if (name == "--header-length") {
            const auto length = number(0, kMaxHeaderLength);
            if (!length) return fail(numberError);
            options.faults.headerLength = static_cast<std::uint32_t>(*length);
        } else if (name == "--ack-junk") {
            // Each branch sets both fields, so the last --ack-junk on the line decides, whether it
            // is a count or endless.
            if (value == "endless") {
                options.faults.ackJunk = 0;
                options.faults.ackJunkEndless = true;
            } else {
                const auto count = number(0, kMaxAckJunk);
                if (!count) return fail(numberError + ", or endless");
                options.faults.ackJunk = static_cast<std::uint32_t>(*count);
                options.faults.ackJunkEndless = false;
            }
        } else if (name == "--fail-erase-block") {
            // Blocks 1 to 256, matching kMaxEraseBlock; 0 stays reserved for never.
            const auto block = number(1, kMaxEraseBlock);
            if (!block) return fail(numberError);
            options.faults.failEraseBlock = static_cast<std::uint32_t>(*block);
        } else if (name == "--reply-padding") {
            const auto count = number(0, kMaxReplyPadding);
            if (!count) return fail(numberError);
            options.faults.replyPadding = static_cast<std::uint32_t>(*count);
        } else if (name == "--flaky-read-unit") {
            const auto unit = number(1, kMaxUnit);
            if (!unit) return fail(numberError);
            options.faults.flakyReadUnit = static_cast<std::uint32_t>(*unit);
        }
    }
    // No check of how options combine: --help alongside others still returns full options with
    // help set, for the caller to act on.
    return options;
}

std::string SimUsage() {
    return "usage: kestro-sim [options]\n"
           "Serves a simulated Kestro USB programmer until SIGINT, SIGTERM or SIGHUP.\n"
           "\n"
           "  --chip NAME             chip in the socket (default MX25L12845; see --list-chips)\n"
           "  --list-chips            list the chip models and exit\n"
           "  --image FILE            initial chip contents; a shorter file is padded with FF\n"
           "  --save FILE             write the chip contents to FILE on exit (checked at start)\n"
           "  --instance NAME         instance name of the device (default kestro-sim-0)\n"
           "  --latency-us N          pace the link in frames of N microseconds, each carrying\n"
           "                          at most 19 packets of 64 bytes (1000: full-speed USB)\n"
           "  --timing none|typical|max\n"
           "                          the chip's own time from its datasheet: an erase reply\n"
           "                          waits the block erase time, a write acknowledgement the\n"
           "                          unit's pages' program time (default none: at once)\n"
           "  --log-frames            print one line per received message\n"
           "  --help, -h              show this text and exit\n"
           "\n"
           "faults:\n"
           "  --drop-at-unit N        the device vanishes at the read/write frame of unit N\n"
           "                          or the erase frame of block N\n"
           "  --drop-on CODE          the device vanishes at a frame with command CODE (hex)\n"
           "  --no-reply CODE         frames with command CODE (hex) get no reply\n"
           "  --wrong-echo            replies to command frames start with a wrong byte\n"
           "  --header-length N       read headers announce N payload bytes, and N follow\n"
           "  --ack-junk N|endless    N zero bytes before each write acknowledgement;\n"
           "                          endless: zero bytes and never the acknowledgement\n"
           "  --fail-erase-block N    the erase of block N (1-based) reports failure\n"
           "  --reply-padding N       every reply carries N more 00 bytes than it should\n"
           "  --flaky-read-unit N     the first read of unit N after the start has bit 0 of\n"
           "                          the unit's last byte flipped, as a loose contact gives\n"
           "\n"
           "exit status: 0 after a normal stop, 1 when the device can't be served or saved,\n"
           "2 for a bad command line or image file\n";
}

// The name is printed with %.*s because a string_view need not end in a null. A line longer than
// 160 bytes is cut by snprintf rather than overrunning. Sizes are divided down to whole KiB, so a
// 16,777,216-byte chip shows 16384.
std::string ChipListing() {
    std::string text;
    for (const ChipModel &chip : ChipModels()) {
        char line[160];
        std::snprintf(
            line, sizeof line, "%-12.*s %-10s %6u KiB  erase block %3u KiB  JEDEC %02X %02X %02X  ID %02X %02X\n",
            static_cast<int>(chip.name.size()), chip.name.data(),
            chip.kind == ChipKind::SpiNor ? "SPI NOR" : "I2C EEPROM", chip.capacity / 1024, chip.eraseBlock / 1024,
            chip.jedecId[0], chip.jedecId[1], chip.jedecId[2], chip.id90[0], chip.id90[1]);
        text += line;
    }
    return text;
}

bool LoadImageFile(const std::string &path, std::uint32_t capacity, std::vector<std::uint8_t> *image,
                   std::string *error) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = "cannot open image " + Quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    // One byte more than fits tells a too-large file without reading all of it.
    std::vector<std::uint8_t> bytes(std::size_t{capacity} + 1);
    const std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file.get());
    // A short read is normal for a smaller file; only ferror tells a read error apart from end of
    // file.
    if (std::ferror(file.get())) {
        *error = "cannot read image " + Quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    if (count > capacity) {
        *error = "image " + Quoted(path) + " is larger than the chip (" + std::to_string(capacity) + " bytes)";
        return false;
    }
    // The image shrinks to the bytes read, so an empty file gives an empty image for the caller to
    // pad.
    bytes.resize(count);
    *image = std::move(bytes);
    return true;
}

std::optional<std::string> SaveTarget(const std::string &path, std::string *error) {
    const auto fail = [error](std::string reason) -> std::optional<std::string> {
        *error = std::move(reason);
        return std::nullopt;
    };
    std::string target = path;
    struct stat entry {};
    // lstat sees the name itself, so a link to nothing is found here and then fails in realpath,
    // while a missing name (ENOENT) keeps `path` as the target. Any other lstat error, such as
    // EACCES, fails.
    if (::lstat(path.c_str(), &entry) == 0) {
        // The rename at exit replaces whatever is at the name, so a link is
        // followed to its file here and that file is replaced instead.
        const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) return fail("cannot follow " + Quoted(path) + " to a file: " + std::strerror(errno));
        target = resolved.get();
        const std::string cannot = "cannot save to " + Quoted(target) + ": ";
        struct stat status {};
        if (::stat(target.c_str(), &status) != 0) return fail(cannot + std::strerror(errno));
        if (!S_ISREG(status.st_mode)) return fail(cannot + "not a regular file");
        // access checks write permission with the process's real user and group IDs.
        if (::access(target.c_str(), W_OK) != 0) return fail(cannot + std::strerror(errno));
    } else if (errno != ENOENT) {
        return fail("cannot save to " + Quoted(path) + ": " + std::strerror(errno));
    }
    // The image goes through a temporary file beside the target.
    std::string probe = target + ".XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return fail("cannot create a file beside " + Quoted(target) + ": " + std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return target;
}

bool SaveImageFile(const std::string &path, const std::vector<std::uint8_t> &image, std::string *error) {
    struct stat existing {};
    // The mode keeps all permission bits of an existing file, special ones included (07777). A new
    // file gets 0644 because mkstemp creates it as 0600.
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644;
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *error = "cannot create a temporary file beside " + Quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    // The chain stops at the first failing step, and errno is saved before close can change it.
    bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, image.data(), image.size()) && ::fsync(fd) == 0;
    int writeErrno = errno;
    // A close error counts only when every earlier step succeeded, so the first failure's errno is
    // the one reported.
    if (::close(fd) != 0 && written) {
        written = false;
        writeErrno = errno;
    }
    if (!written) {
        *error = "cannot write " + Quoted(temporary) + ": " + std::strerror(writeErrno);
        ::unlink(temporary.c_str());
        return false;
    }
    // rename replaces the target in one step. If it fails, the temporary is removed and the old
    // file stays as it was.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + Quoted(temporary) + " to " + Quoted(path) + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder after the rename makes the new directory entry durable, not just the
    // file's bytes.
    SyncFolderOf(path);
    return true;
}

}  // namespace sim
