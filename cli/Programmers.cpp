#include "Programmers.h"

#include <array>

#include <QtGlobal>

#include "TerminalHost.h"
#include "Vantu.h"

namespace {

QString ProductText(int index, std::int32_t option) {
    std::array<char, 256> text{};
    if (Vantu_GetProductString(index, text.data(), option) != VANTU_OK) return {};
    return QString::fromUtf8(text.data());
}

void ReportPresent(TerminalHost &host) {
    const QList<Programmer> present = PresentProgrammers();
    if (present.isEmpty()) {
        host.Report(QStringLiteral("kestro: no programmer is present"));
        return;
    }
    host.Report(QStringLiteral("kestro: present programmers:"));
    for (const Programmer &programmer : present) host.Report(QStringLiteral("  ") + ListLine(programmer));
}

}  // namespace

QList<Programmer> PresentProgrammers() {
    std::int32_t count = 0;
    if (Vantu_GetNumDevices(&count) != VANTU_OK) return {};
    QList<Programmer> programmers;
    for (int index = 0; index < count; ++index) {
        programmers.append(
            {index, ProductText(index, VANTU_TEXT_INSTANCE_ID), ProductText(index, VANTU_TEXT_DISPLAY_NAME)});
    }
    return programmers;
}

QString ListLine(const Programmer &programmer) {
    return QStringLiteral("%1\t%2\t%3").arg(programmer.index).arg(programmer.instance, programmer.displayName);
}

std::optional<ExitStatus> SelectProgrammer(const std::optional<QString> &device, RunState &state, TerminalHost &host) {
    bool isIndex = false;
    const int index = device ? device->toInt(&isIndex, 10) : 0;
    if (device && !isIndex) {
        const QByteArray before = qgetenv(VANTU_INSTANCE_VARIABLE);
        const bool wasSet = qEnvironmentVariableIsSet(VANTU_INSTANCE_VARIABLE);
        qputenv(VANTU_INSTANCE_VARIABLE, device->toUtf8());
        std::int32_t count = 0;
        if (Vantu_GetNumDevices(&count) != VANTU_OK) {
            if (wasSet) {
                qputenv(VANTU_INSTANCE_VARIABLE, before);
            } else {
                qunsetenv(VANTU_INSTANCE_VARIABLE);
            }
            host.Report(QStringLiteral("kestro: programmer %1 is not present").arg(*device));
            ReportPresent(host);
            return ExitStatus::NoProgrammer;
        }
        state.DeviceCount = 1;
    } else {
        std::int32_t count = 0;
        if (Vantu_GetNumDevices(&count) != VANTU_OK) {
            host.Report(QStringLiteral("kestro: no programmer is present"));
            return ExitStatus::NoProgrammer;
        }
        if (device && (index < 0 || index >= count)) {
            host.Report(QStringLiteral("kestro: no programmer at index %1").arg(*device));
            ReportPresent(host);
            return ExitStatus::NoProgrammer;
        }
        state.DeviceCount = device ? index + 1 : count;
    }
    const std::int32_t status = Vantu_OpenDevice(state.DeviceCount - 1);
    if (status != VANTU_OK) {
        host.Report(QStringLiteral("kestro: the programmer cannot be opened (status %1)").arg(status));
        return ExitStatus::NoProgrammer;
    }
    return std::nullopt;
}
