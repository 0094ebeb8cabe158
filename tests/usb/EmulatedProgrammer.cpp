// SPDX-License-Identifier: GPL-3.0-or-later
#include "EmulatedProgrammer.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include <umockdev.h>

namespace usbtest {

namespace {

// Bulk endpoints advertise this wMaxPacketSize at high speed and the next one at full speed;
// BulkPacket picks between them, and FillPendingReads uses the same value to decide whether a read
// buffer holds whole packets.
constexpr unsigned kHighSpeedPacket = 512;
constexpr unsigned kFullSpeedPacket = 64;
// A string descriptor's length is a byte: 2 bytes of header and 126 UTF-16 characters.
constexpr std::size_t kMaxStringCharacters = 126;
// String descriptor indexes: the device descriptor names them in iManufacturer, iProduct and
// iSerialNumber, and StringDescriptor answers requests for the same numbers; 0 in a device
// descriptor field means no such string.
constexpr std::uint8_t kStringManufacturer = 1;
constexpr std::uint8_t kStringProduct = 2;
constexpr std::uint8_t kStringSerial = 3;

// Appends value as two little-endian bytes, low first: 0x4b51 gives 0x51 then 0x4b. Bits above the
// low 16 are lost in the byte cast.
void PutLe16(std::vector<std::uint8_t> &bytes, unsigned value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The fields of one 7-byte endpoint descriptor as DeviceAndConfig writes them; maxPacket becomes a
// 16-bit little-endian field.
struct Endpoint {
    std::uint8_t address;
    std::uint8_t attributes;  // 2 bulk, 3 interrupt
    unsigned maxPacket;
    std::uint8_t interval;
};

// Builds the 18-byte device descriptor followed by one configuration with a single interface 0,
// alternate setting 0, and the given endpoints in order. iManufacturer is always index 1; product
// and serial take the given indexes, 0 for none. Callers split the result at byte 18 to tell the
// device descriptor from the configuration.
std::vector<std::uint8_t> DeviceAndConfig(std::uint8_t deviceClass, std::uint16_t vendorId, std::uint16_t productId,
                                          std::uint8_t product, std::uint8_t serial, std::uint8_t interfaceClass,
                                          const std::vector<Endpoint> &endpoints) {
    // bLength, bDescriptorType, bcdUSB 0x0200 little-endian, class, subclass 0, protocol 0 and a
    // 64-byte endpoint 0.
    std::vector<std::uint8_t> bytes = {18, 1, 0x00, 0x02, deviceClass, 0, 0, 64};
    PutLe16(bytes, vendorId);
    PutLe16(bytes, productId);
    PutLe16(bytes, 0x0100);
    // The trailing 1 is bNumConfigurations.
    bytes.insert(bytes.end(), {kStringManufacturer, product, serial, 1});
    // wTotalLength covers the configuration, interface and endpoint descriptors: three endpoints
    // give 9 + 9 + 21 = 39 bytes.
    const unsigned total = 9 + 9 + 7 * static_cast<unsigned>(endpoints.size());
    bytes.insert(bytes.end(), {9, 2});
    PutLe16(bytes, total);
    // bNumInterfaces 1, bConfigurationValue 1, no configuration string, then bmAttributes 0x80 and
    // bMaxPower 50.
    bytes.insert(bytes.end(), {1, 1, 0, 0x80, 50});
    // Interface 0, alternate 0, with its endpoint count and class; subclass, protocol and string
    // index are 0.
    bytes.insert(bytes.end(), {9, 4, 0, 0, static_cast<std::uint8_t>(endpoints.size()), interfaceClass, 0, 0, 0});
    for (const Endpoint &endpoint : endpoints) {
        bytes.insert(bytes.end(), {7, 5, endpoint.address, endpoint.attributes});
        PutLe16(bytes, endpoint.maxPacket);
        bytes.push_back(endpoint.interval);
    }
    return bytes;
}

// Two lowercase hex digits per byte, so the bytes 0x12 and 0xab give 12ab; digits has room for
// both digits and the terminator.
std::string Hex(const std::vector<std::uint8_t> &bytes) {
    std::string text;
    char digits[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// The hex form of a text's bytes, the form umockdev's H: lines take sysfs attribute values in.
std::string HexText(const std::string &text) {
    return Hex(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Formats into 64 bytes, so longer results are cut short; b is always passed, and a format with
// one conversion leaves it unread.
std::string Format(const char *format, int a, int b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The UTF-16LE units of UTF-8 `text`, as a string descriptor holds them.
// Test input is valid UTF-8.
std::vector<std::uint8_t> Utf16Le(const std::string &text) {
    std::vector<std::uint8_t> units;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, else four. The continuation bytes are taken as they come, relying on valid UTF-8.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Keeps the lead byte's payload bits: 0x7F >> 2 is 0x1F for two-byte sequences, 0x0F for
        // three, 0x07 for four. For é, C3 A9, this gives 0x03, then 0x03 << 6 | 0x29 = 0xE9,
        // emitted as E9 00.
        unsigned code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        // Code points above 0xFFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
        // 0xD83D from the top ten bits and then 0xDE00 from the low ten.
        if (code >= 0x10000) {
            code -= 0x10000;
            PutLe16(units, 0xD800 | code >> 10);
            code = 0xDC00 | (code & 0x3FF);
        }
        PutLe16(units, code);
    }
    return units;
}

// Views the bytes umockdev resolved for a client argument as a T; the data must have been resolved
// with at least sizeof(T) bytes.
template <typename T>
T *Resolved(UMockdevIoctlData *data) {
    return reinterpret_cast<T *>(data->data);
}

}  // namespace

// Compares encoded bytes, not characters, so characters above 0xFFFF count twice: 126 ASCII
// characters fit, while one emoji plus 125 ASCII characters, 254 bytes, do not.
bool FitsStringDescriptor(const std::string &text) {
    return Utf16Le(text).size() <= 2 * kMaxStringCharacters;
}

// A submitted URB, kept with umockdev's copies of it and of its buffer.
struct EmulatedProgrammer::Urb {
    // umockdev's copy of the usbdevfs_urb struct; its client_addr is the host's URB address that
    // DiscardUrb matches, and ReapUrb hands it back to the host.
    UMockdevIoctlData *data = nullptr;
    // The transfer buffer, resolved through the URB's buffer pointer; null when buffer_length is
    // 0.
    UMockdevIoctlData *buffer = nullptr;

    // Takes over one reference to each; the destructor drops them.
    Urb(UMockdevIoctlData *urbData, UMockdevIoctlData *bufferData) : data(urbData), buffer(bufferData) {}
    // Moving nulls the source, so each reference is dropped once, by whichever object ends up
    // holding it.
    Urb(Urb &&other) noexcept
        : data(std::exchange(other.data, nullptr)), buffer(std::exchange(other.buffer, nullptr)) {}
    // Swapping hands this object's previous references to other, whose destructor then releases
    // them.
    Urb &operator=(Urb &&other) noexcept {
        std::swap(data, other.data);
        std::swap(buffer, other.buffer);
        return *this;
    }
    ~Urb() {
        if (buffer) umockdev_ioctl_data_unref(buffer);
        if (data) umockdev_ioctl_data_unref(data);
    }
    // Reads and writes go to umockdev's copy of the URB; Finish writes status and actual_length
    // through it.
    usbdevfs_urb &Fields() const {
        return *Resolved<usbdevfs_urb>(data);
    }
    std::uint8_t *Bytes() const {
        return buffer ? buffer->data : nullptr;
    }
    // status is 0 or a negative errno, as usbfs reports it at reap time; actualLength is the
    // number of bytes moved into or out of the buffer.
    void Finish(int status, int actualLength) const {
        Fields().status = status;
        Fields().actual_length = actualLength;
    }
};

// driverBound_ starts from the option, so GETDRIVER and CLAIMINTERFACE see a kernel driver from
// the first ioctl.
EmulatedProgrammer::EmulatedProgrammer(UsbTestbed &testbed, const ProgrammerOptions &options)
    : testbed_(testbed),
      options_(options),
      firmware_(options.chip ? *options.chip : sim::ChipModels().front()),
      driverBound_(options.kernelDriver) {
    // The devnum is taken before EnsureHubs runs, so the first device on a bus behind a new hub
    // gets 2 and that hub the next number.
    devnum_ = testbed_.NextDevnum(options_.bus);
    // An empty serial becomes one built from bus and devnum, bus 1 and devnum 2 giving KQX-1002;
    // nullopt stays nullopt and leaves the device without a serial.
    serial_ =
        options_.serial && options_.serial->empty() ? Format("KQX-%d%03d", options_.bus, devnum_) : options_.serial;
    // Both strings are checked before anything is added to the testbed, so an oversized serial or
    // product throws with no sysfs entry or ioctl handler in place; the devnum is already taken by
    // then.
    for (const std::optional<std::string> &text : {serial_, options_.product}) {
        if (text && !FitsStringDescriptor(*text)) throw std::invalid_argument("no string descriptor holds " + *text);
    }
    // sysPath_ nests the device under its hub, for example /sys/devices/usb1/1-2/1-2.3 for ports
    // 2.3 on bus 1.
    const std::string parent = testbed_.EnsureHubs(options_.bus, PortLocation());
    sysPath_ = parent + "/" + PortLocation();

    handler_ = umockdev_ioctl_base_new();
    // Every ioctl on the device node reaches OnIoctl with this as user data, so the handler must
    // be detached before the programmer goes away, which the destructor does.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedProgrammer::OnIoctl), this);
    if (!umockdev_testbed_attach_ioctl(testbed_.testbed_, DeviceNode().c_str(), handler_, nullptr)) {
        throw std::runtime_error("umockdev refused the ioctl handler of " + DeviceNode());
    }

    // Text attributes end in a newline as sysfs files do; speed is in Mbit/s, 12 for full and 480
    // for high speed.
    std::map<std::string, std::string> attributes = {
        {"idVendor", Format("%04x\n", options_.vendorId)},
        {"idProduct", Format("%04x\n", options_.productId)},
        {"manufacturer", "Kestro\n"},
        {"speed", options_.fullSpeed ? "12\n" : "480\n"},
    };
    if (options_.product) attributes["product"] = *options_.product + "\n";
    if (serial_) attributes["serial"] = *serial_ + "\n";
    testbed_.AddDevice(sysPath_, options_.bus, devnum_, Descriptors(), attributes);

    if (options_.refuseOpen) {
        // Without permission for an ordinary user; root passes permissions,
        // but cannot open a directory for writing either.
        gchar *root = umockdev_testbed_get_root_dir(testbed_.testbed_);
        // DeviceNode is absolute; dropping its leading slash keeps the path / operator from
        // discarding the testbed root.
        const std::filesystem::path node = std::filesystem::path(root) / DeviceNode().substr(1);
        g_free(root);
        if (geteuid() == 0) {
            std::filesystem::remove(node);
            std::filesystem::create_directory(node);
        }
        chmod(node.c_str(), 0);
    }
}

// Detaches the handler from the node before releasing the handler object itself.
EmulatedProgrammer::~EmulatedProgrammer() {
    umockdev_testbed_detach_ioctl(testbed_.testbed_, DeviceNode().c_str(), nullptr);
    g_object_unref(handler_);
}

// Bus 1 with ports 2.3 gives 1-2.3, the name Linux gives the device and the string EnsureHubs
// splits at each dot.
std::string EmulatedProgrammer::PortLocation() const {
    return std::to_string(options_.bus) + "-" + options_.ports;
}

std::string EmulatedProgrammer::DeviceNode() const {
    return Format("/dev/bus/usb/%03d/%03d", options_.bus, devnum_);
}

// The halt persists until a CLEAR_HALT for the endpoint; FillPendingReads fails a bulk IN read
// already waiting with -EPIPE, while an OUT endpoint is checked at its next submit.
void EmulatedProgrammer::StallOnce(std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    halted_.insert(endpoint);
    FillPendingReads();
}

// HandleIoctl copies this under the mutex, then sleeps on the copy with the mutex released.
void EmulatedProgrammer::SetClearDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    clearDelay_ = delay;
}

// Counts every CLEAR_HALT request, whether or not the endpoint was halted.
std::size_t EmulatedProgrammer::Clears() const {
    std::lock_guard lock(mutex_);
    return clears_;
}

// Refills on either change, so turning silence off hands queued replies to reads already waiting.
void EmulatedProgrammer::SetSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
    FillPendingReads();
}

// gone_ fails the pending transfers at once; removed_ keeps a second call from sending a second
// remove event. The umockdev calls run after the lock is released.
void EmulatedProgrammer::Unplug() {
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        FillPendingReads();
        if (removed_) return;
        removed_ = true;
    }
    umockdev_testbed_uevent(testbed_.testbed_, sysPath_.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_.testbed_, sysPath_.c_str());
}

// Interrupt IN transfers wait in pending_ as well, so they count here too.
std::size_t EmulatedProgrammer::PendingReads() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

bool EmulatedProgrammer::KernelDriverBound() const {
    std::lock_guard lock(mutex_);
    return driverBound_;
}

bool EmulatedProgrammer::InterfaceClaimed() const {
    std::lock_guard lock(mutex_);
    return claimed_;
}

int EmulatedProgrammer::OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self) {
    // TRUE tells umockdev the request was handled here; self is the programmer the constructor
    // connected.
    return static_cast<EmulatedProgrammer *>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

// Runs on umockdev's thread: answers at once, never waits for the device,
// except for a slow clear of a halt, which blocks the host the same way.
bool EmulatedProgrammer::HandleIoctl(UMockdevIoctlClient *client) {
    // The clear delay is slept before the main lock is taken, so test-thread calls such as
    // StallOnce or Clears are not held up by it.
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    if (request == USBDEVFS_CLEAR_HALT) {
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(mutex_);
            delay = clearDelay_;
        }
        std::this_thread::sleep_for(delay);
    }
    std::lock_guard lock(mutex_);
    // After an unplug every request but a reap fails with ENODEV; reaps still work so the host can
    // collect the transfers finished with -ESHUTDOWN.
    if (gone_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    // argument resolves the ioctl's pointer argument as size bytes; answer completes with 0, or
    // with -1 and the errno, then drops the resolved reference.
    auto argument = [&](std::size_t size) { return umockdev_ioctl_data_resolve(arg, 0, size, nullptr); };
    auto answer = [&](UMockdevIoctlData *resolved, int error) {
        umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
        if (resolved) umockdev_ioctl_data_unref(resolved);
    };
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        // These capabilities decide how libusb builds and reaps its URBs; REAP_AFTER_DISCONNECT
        // matches reaps staying allowed after an unplug.
        UMockdevIoctlData *caps = argument(sizeof(std::uint32_t));
        *Resolved<std::uint32_t>(caps) = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                         USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                         USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        answer(caps, 0);
        return true;
    }
    case USBDEVFS_GET_SPEED:
        // The speed goes back as the ioctl's return value, not through a buffer: 2 is full speed,
        // 3 high speed.
        umockdev_ioctl_client_complete(client, options_.fullSpeed ? 2 /* USB_SPEED_FULL */ : 3 /* USB_SPEED_HIGH */, 0);
        return true;
    // Accepted with no effect on the emulated state.
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
        answer(nullptr, 0);
        return true;
    case USBDEVFS_CLAIMINTERFACE: {
        UMockdevIoctlData *number = argument(sizeof(unsigned));
        const unsigned interface = *Resolved<unsigned>(number);
        // Only interface 0 exists; a bound kernel driver makes the claim fail with EBUSY, which
        // the tests see as LIBUSB_ERROR_BUSY.
        const int error = interface != 0 ? ENOENT : driverBound_ ? EBUSY : 0;
        if (!error) claimed_ = true;
        answer(number, error);
        return true;
    }
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData *number = argument(sizeof(unsigned));
        // Releasing fails with EINVAL for any other interface or when nothing is claimed.
        const int error = *Resolved<unsigned>(number) != 0 || !claimed_ ? EINVAL : 0;
        if (!error) claimed_ = false;
        answer(number, error);
        return true;
    }
    case USBDEVFS_SETINTERFACE: {
        UMockdevIoctlData *setting = argument(sizeof(usbdevfs_setinterface));
        const usbdevfs_setinterface &fields = *Resolved<usbdevfs_setinterface>(setting);
        // Interface 0 has only alternate setting 0.
        answer(setting, fields.interface == 0 && fields.altsetting == 0 ? 0 : EINVAL);
        return true;
    }
    case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData *endpoint = argument(sizeof(unsigned));
        // Erasing an endpoint that is not halted changes nothing, but the clear still counts; the
        // refill after answering lets waiting reads take queued replies.
        halted_.erase(static_cast<std::uint8_t>(*Resolved<unsigned>(endpoint)));
        ++clears_;
        answer(endpoint, 0);
        FillPendingReads();
        return true;
    }
    case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData *query = argument(sizeof(usbdevfs_getdriver));
        usbdevfs_getdriver &fields = *Resolved<usbdevfs_getdriver>(query);
        // Only interface 0 can be held; a held interface reports the driver name usbhid, and
        // ENODATA means no driver at all.
        const bool held = fields.interface == 0 && driverBound_;
        if (held) std::snprintf(fields.driver, sizeof fields.driver, "usbhid");
        answer(query, held ? 0 : ENODATA);
        return true;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData *command = argument(sizeof(usbdevfs_ioctl));
        const usbdevfs_ioctl &fields = *Resolved<usbdevfs_ioctl>(command);
        // Only interface 0 is accepted; DISCONNECT unbinds and fails with ENODATA when nothing was
        // bound, CONNECT rebinds, and any other wrapped code gets ENOTTY.
        int error = fields.ifno != 0 ? EINVAL : 0;
        if (!error && fields.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            error = driverBound_ ? 0 : ENODATA;
            driverBound_ = false;
        } else if (!error && fields.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
            // As the kernel: 1 when a driver took the interface, else 0.
            if (!claimed_) driverBound_ = options_.kernelDriver;
            // A claimed interface keeps the driver unbound; otherwise one comes back only if the
            // options gave the device one. The count is the return value, so answer, which gives
            // only 0 or -1, is not used.
            umockdev_ioctl_client_complete(client, driverBound_ ? 1 : 0, 0);
            umockdev_ioctl_data_unref(command);
            return true;
        } else if (!error) {
            error = ENOTTY;
        }
        answer(command, error);
        return true;
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        UMockdevIoctlData *claim = argument(sizeof(usbdevfs_disconnect_claim));
        // Detaches and claims in one step for interface 0; the request's other fields are not
        // looked at.
        const int error = Resolved<usbdevfs_disconnect_claim>(claim)->interface != 0 ? ENOENT : 0;
        if (!error) {
            driverBound_ = false;
            claimed_ = true;
        }
        answer(claim, error);
        return true;
    }
    case USBDEVFS_SUBMITURB:
        SubmitUrb(client);
        return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        ReapUrb(client);
        return true;
    case USBDEVFS_DISCARDURB:
        DiscardUrb(client);
        return true;
    default:
        // Any other request goes back to umockdev as not handled through OnIoctl.
        return false;
    }
}

void EmulatedProgrammer::SubmitUrb(UMockdevIoctlClient *client) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // The URB struct is resolved first, then the memory its buffer field points to, for
    // buffer_length bytes; urb holds both references and releases them unless it is moved into a
    // queue.
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    const usbdevfs_urb &fields = *Resolved<usbdevfs_urb>(data);
    UMockdevIoctlData *buffer =
        fields.buffer_length > 0
            ? umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), fields.buffer_length, nullptr)
            : nullptr;
    Urb urb(data, buffer);

    const bool bulk = fields.type == USBDEVFS_URB_TYPE_BULK;
    const bool toOut = bulk && options_.bulkOut && fields.endpoint == *options_.bulkOut;
    const bool toIn = bulk && options_.bulkIn && fields.endpoint == *options_.bulkIn;
    const bool toInterrupt =
        fields.type == USBDEVFS_URB_TYPE_INTERRUPT && options_.interruptIn && fields.endpoint == *options_.interruptIn;
    // Control transfers go to any endpoint; bulk and interrupt transfers only to the configured
    // endpoint of their type. Anything else fails at submit with ENOENT.
    if (fields.type != USBDEVFS_URB_TYPE_CONTROL && !toOut && !toIn && !toInterrupt) {
        umockdev_ioctl_client_complete(client, -1, ENOENT);
        return;
    }
    // The submit itself succeeds; each outcome below reaches the host later through a reap.
    umockdev_ioctl_client_complete(client, 0, 0);

    if (fields.type == USBDEVFS_URB_TYPE_CONTROL) {
        CompleteControl(urb);
        completed_.push_back(std::move(urb));
    } else if (toOut) {
        // A halted OUT endpoint fails with -EPIPE and passes nothing to the firmware.
        if (halted_.count(fields.endpoint)) {
            urb.Finish(-EPIPE, 0);
        } else {
            // The whole buffer is one message to the firmware; empty replies are dropped, and
            // filler_ takes the replies' endless value on every message.
            const sim::Message message(urb.Bytes(), urb.Bytes() + fields.buffer_length);
            sim::Replies replies = firmware_.OnMessage(message);
            for (sim::Message &reply : replies.messages) {
                if (!reply.empty()) replies_.push_back(std::move(reply));
            }
            filler_ = replies.endless;
            // The OUT transfer is queued for reaping before the refill, so it is reaped ahead of
            // any read its replies complete.
            urb.Finish(0, fields.buffer_length);
            completed_.push_back(std::move(urb));
            FillPendingReads();
            // A firmware that drops the device fails the waiting reads with -ESHUTDOWN; the OUT
            // transfer itself has already succeeded.
            if (replies.dropDevice) {
                gone_ = true;
                FillPendingReads();
            }
            return;
        }
        completed_.push_back(std::move(urb));
    } else {
        // Bulk IN and interrupt IN transfers wait here; only bulk IN ones are ever filled, so
        // interrupt transfers stay until discarded or the device is gone.
        pending_.push_back(std::move(urb));
        FillPendingReads();
    }
}

// Hands out whatever the bulk IN transfers can take now; with mutex_ held.
// A gone device gives back every pending transfer as Linux does.
void EmulatedProgrammer::FillPendingReads() {
    // Walks pending_ in submission order; each finished URB moves to completed_, and any other
    // stays in place.
    for (auto it = pending_.begin(); it != pending_.end();) {
        const usbdevfs_urb &fields = it->Fields();
        // Once gone, every pending transfer, interrupt ones included, finishes with -ESHUTDOWN and
        // no bytes.
        if (gone_) {
            it->Finish(-ESHUTDOWN, 0);
        } else if (fields.endpoint != options_.bulkIn) {
            ++it;
            continue;
        } else if (halted_.count(fields.endpoint)) {
            it->Finish(-EPIPE, 0);
        } else {
            // With nothing queued, an endless filler adds a reply made of the filler byte, so
            // reads keep getting answers; silence still wins over the filler.
            if (replies_.empty() && filler_ && !silent_) replies_.push_back({*filler_});
            // Returning stops the walk: this read and every one after it stay pending in order.
            if (silent_ || replies_.empty()) return;
            const sim::Message &reply = replies_.front();
            const std::size_t room = static_cast<std::size_t>(fields.buffer_length);
            const std::size_t left = reply.size() - replyOffset_;
            // A packet that does not fit the buffer is an overflow: the
            // whole packets before it arrive, the packet is lost.
            const std::size_t packet = BulkPacket();
            // A read fits when the rest of the reply is no longer than the buffer or the buffer is
            // whole packets; only then can it stop mid-reply without loss. On overflow the whole
            // packets that fit are delivered and the next packet is skipped, up to the reply's
            // end.
            const bool fits = left <= room || room % packet == 0;
            // A zero-length read counts as whole packets: it finishes with 0 bytes and leaves the
            // reply where it was.
            const std::size_t moved = fits ? std::min(left, room) : room / packet * packet;
            std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(replyOffset_), moved, it->Bytes());
            // At 512-byte packets with a 1004-byte reply: a 100-byte read does not fit, moves 0
            // bytes, skips 512 and ends with -EOVERFLOW, and a following 512-byte read gets the
            // remaining 492. A 512-byte read on a fresh reply fits, takes 512 and leaves 492.
            replyOffset_ += fits ? moved : std::min(left, moved + packet);
            // A read never spans two replies: it stops at the end of the front reply, which is
            // then dropped.
            if (replyOffset_ == reply.size()) {
                replies_.pop_front();
                replyOffset_ = 0;
            }
            it->Finish(fits ? 0 : -EOVERFLOW, static_cast<int>(moved));
        }
        completed_.push_back(std::move(*it));
        it = pending_.erase(it);
    }
}

void EmulatedProgrammer::CompleteControl(Urb &urb) {
    const usbdevfs_urb &fields = urb.Fields();
    std::uint8_t *bytes = urb.Bytes();
    // Answers only standard GET_DESCRIPTOR requests from device to host; anything else, or a
    // buffer shorter than the 8-byte setup packet, stalls with -EPIPE.
    if (!bytes || fields.buffer_length < 8 || bytes[0] != 0x80 || bytes[1] != 6 /* GET_DESCRIPTOR */) {
        urb.Finish(-EPIPE, 0);
        return;
    }
    // wValue's high byte is the descriptor type and its low byte the index; wLength, bytes 6 and 7
    // little-endian, is capped by the buffer room after the setup packet.
    const std::uint8_t type = bytes[3];
    const std::uint8_t index = bytes[2];
    const std::size_t asked = std::min<std::size_t>(bytes[6] | bytes[7] << 8, fields.buffer_length - 8);
    std::vector<std::uint8_t> descriptor;
    const std::vector<std::uint8_t> all = Descriptors();
    // Type 1 is the first 18 bytes of Descriptors, type 2 with index 0 the configuration after
    // them, type 3 a string; other types or indexes stay empty and stall.
    if (type == 1) descriptor.assign(all.begin(), all.begin() + 18);
    if (type == 2 && index == 0) descriptor.assign(all.begin() + 18, all.end());
    if (type == 3) descriptor = StringDescriptor(index);
    if (descriptor.empty()) {
        urb.Finish(-EPIPE, 0);
        return;
    }
    // Data goes after the setup packet; a short wLength truncates, so a host asking for 9 bytes of
    // the configuration gets just its header with wTotalLength.
    const std::size_t moved = std::min(asked, descriptor.size());
    std::copy_n(descriptor.begin(), moved, bytes + 8);
    urb.Finish(0, static_cast<int>(moved));
}

void EmulatedProgrammer::ReapUrb(UMockdevIoctlClient *client) {
    // Completed URBs are reaped first in, first out.
    if (completed_.empty()) {
        // Blocking reaps are answered like the others: this thread never waits.
        umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
        return;
    }
    const Urb urb = std::move(completed_.front());
    completed_.pop_front();
    UMockdevIoctlData *pointer =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void *), nullptr);
    // The host's pointer argument is set to the host-side address of this URB's data; urb is
    // released only when the function returns, after the completion.
    umockdev_ioctl_data_set_ptr(pointer, 0, urb.data);
    umockdev_ioctl_client_complete(client, 0, 0);
    umockdev_ioctl_data_unref(pointer);
}

void EmulatedProgrammer::DiscardUrb(UMockdevIoctlClient *client) {
    // The argument is the host's URB pointer itself, read from the raw argument bytes and matched
    // against the address each pending URB came from.
    const auto address =
        reinterpret_cast<gulong>(*reinterpret_cast<void **>(umockdev_ioctl_client_get_arg(client)->data));
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const Urb &urb) { return urb.data->client_addr == address; });
    // Only pending transfers can be discarded; finished or unknown ones give EINVAL.
    if (it == pending_.end()) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // A discarded transfer is still reaped, with -ENOENT and no bytes.
    it->Finish(-ENOENT, 0);
    completed_.push_back(std::move(*it));
    pending_.erase(it);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Endpoint order is interrupt IN, bulk OUT, bulk IN, each only when configured; the interrupt
// endpoint has 64-byte packets and interval 10. Device class 0 with interface class 0xFF leaves
// the class to the interface.
std::vector<std::uint8_t> EmulatedProgrammer::Descriptors() const {
    std::vector<Endpoint> endpoints;
    if (options_.interruptIn) endpoints.push_back({*options_.interruptIn, 3, 64, 10});
    if (options_.bulkOut) endpoints.push_back({*options_.bulkOut, 2, BulkPacket(), 0});
    if (options_.bulkIn) endpoints.push_back({*options_.bulkIn, 2, BulkPacket(), 0});
    return DeviceAndConfig(0, options_.vendorId, options_.productId, options_.product ? kStringProduct : 0,
                           serial_ ? kStringSerial : 0, 0xFF, endpoints);
}

std::vector<std::uint8_t> EmulatedProgrammer::StringDescriptor(std::uint8_t index) const {
    // Index 0 lists the supported languages, here a single language ID.
    if (index == 0) return {4, 3, 0x09, 0x04};
    std::optional<std::string> text;
    if (index == kStringManufacturer) text = "Kestro";
    if (index == kStringProduct) text = options_.product;
    if (index == kStringSerial) text = serial_;
    // An unknown index, or a product or serial that is absent, gives an empty result, which
    // CompleteControl turns into a stall.
    if (!text) return {};
    const std::vector<std::uint8_t> units = Utf16Le(*text);
    // bLength counts the 2 header bytes: Kestro QX is 9 UTF-16 units, 18 bytes, so bLength is 20.
    // The constructor's length check keeps it within a byte.
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(2 + units.size()), 3};
    bytes.insert(bytes.end(), units.begin(), units.end());
    return bytes;
}

unsigned EmulatedProgrammer::BulkPacket() const {
    return options_.fullSpeed ? kFullSpeedPacket : kHighSpeedPacket;
}

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {}

UsbTestbed::~UsbTestbed() {
    // Programmers are destroyed first, so each detaches its ioctl handler from a testbed that
    // still exists.
    programmers_.clear();
    g_object_unref(testbed_);
}

EmulatedProgrammer &UsbTestbed::Add(const ProgrammerOptions &options) {
    // Held by unique_ptr, so the returned reference stays valid as more programmers are added.
    programmers_.push_back(std::make_unique<EmulatedProgrammer>(*this, options));
    return *programmers_.back();
}

int UsbTestbed::NextDevnum(int bus) {
    int &last = lastDevnum_[bus];
    // Per-bus counter; 1 belongs to the root hub, so a bus's first call returns 2 and each later
    // call the next number.
    last = std::max(last, 1) + 1;  // 1 is the root hub
    return last;
}

std::string UsbTestbed::EnsureHubs(int bus, const std::string &location) {
    const std::string root = "usb" + std::to_string(bus);
    std::vector<std::string> names = {root};
    // Each dot in location marks a hub: 1-2.3 gives the names usb1 and 1-2, while 1-10 gives only
    // usb1.
    for (std::size_t dot = location.find('.'); dot != std::string::npos; dot = location.find('.', dot + 1)) {
        names.push_back(location.substr(0, dot));
    }
    // Hubs are nested under their parent's sysfs path and created once, then found by name in
    // hubs_, so a later device behind the same hub reuses it.
    std::string parent = "/sys/devices";
    for (const std::string &name : names) {
        auto found = hubs_.find(name);
        if (found == hubs_.end()) {
            const std::string path = parent + "/" + name;
            // The root hub always takes devnum 1; other hubs take the next free number on the bus.
            const int devnum = name == root ? 1 : NextDevnum(bus);
            const std::uint16_t product = name == root ? 0x0002 : 0x5411;
            const std::uint16_t vendor = name == root ? 0x1d6b : 0x0bda;
            // Hubs get class 9 on device and interface, with one interrupt IN endpoint 0x81,
            // 4-byte packets and interval 12.
            AddDevice(
                path, bus, devnum, DeviceAndConfig(9, vendor, product, 0, 0, 9, {{0x81, 3, 4, 12}}),
                {{"idVendor", Format("%04x\n", vendor)}, {"idProduct", Format("%04x\n", product)}, {"speed", "480\n"}});
            found = hubs_.emplace(name, path).first;
        }
        parent = found->second;
    }
    return parent;
}

void UsbTestbed::AddDevice(const std::string &sysPath, int bus, int devnum,
                           const std::vector<std::uint8_t> &descriptors,
                           const std::map<std::string, std::string> &attributes) {
    const std::string node = Format("bus/usb/%03d/%03d", bus, devnum);
    // A umockdev record: P: the device path without /sys, N: the node without /dev, E: udev
    // properties, H: sysfs attributes in hex. The raw descriptors go in the descriptors attribute,
    // which libusb reads from sysfs on Linux.
    std::string record = "P: " + sysPath.substr(std::string("/sys").size()) + "\nN: " + node +
                         "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: DEVNAME=/dev/" + node +
                         "\nE: BUSNUM=" + Format("%03d", bus) + "\nE: DEVNUM=" + Format("%03d", devnum) +
                         "\nH: busnum=" + HexText(std::to_string(bus) + "\n") +
                         "\nH: devnum=" + HexText(std::to_string(devnum) + "\n") +
                         "\nH: bConfigurationValue=" + HexText("1\n") + "\nH: descriptors=" + Hex(descriptors) + "\n";
    // Values are hex-encoded as given, trailing newline included.
    for (const auto &[name, value] : attributes) record += "H: " + name + "=" + HexText(value) + "\n";
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), nullptr)) {
        throw std::runtime_error("umockdev refused the device " + sysPath);
    }
}

}  // namespace usbtest
