// SPDX-License-Identifier: GPL-3.0-or-later
#include "Programmers.h"

#include <algorithm>

#include "ShownText.h"
#include "TerminalHost.h"
#include "Vantu.h"

namespace {

// Lists every present programmer after a refusal, each in the list format indented by two spaces;
// an empty list gets the single "no programmer" line instead.
void ReportPresent(const QList<Programmer> &present, TerminalHost &host) {
    if (present.isEmpty()) {
        host.Report(QStringLiteral("kestro: no programmer is present"));
        return;
    }
    host.Report(QStringLiteral("kestro: present programmers:"));
    for (const Programmer &programmer : present) host.Report(QStringLiteral("  ") + ListLine(programmer));
}

// Whether `instance` names exactly one present programmer; reports why not.
std::optional<ExitStatus> CheckInstance(const QByteArray &instance, TerminalHost &host) {
    // Counts how many present programmers carry the id. Exactly one passes with nullopt; two or
    // more are reported as shared; none is reported as absent, followed by the list of those
    // present.
    const QList<Programmer> present = PresentProgrammers();
    const auto sharing =
        static_cast<int>(std::ranges::count_if(present, [&](const Programmer &p) { return p.instance == instance; }));
    if (sharing == 1) return std::nullopt;
    if (sharing > 1) {
        ReportShared({{instance, sharing}}, host);
        return ExitStatus::NoProgrammer;
    }
    host.Report(QStringLiteral("kestro: programmer %1 is not present").arg(ShownText(instance)));
    ReportPresent(present, host);
    return ExitStatus::NoProgrammer;
}

}  // namespace

// A failing count call gives an empty list, the same as when no programmer is present. Each
// programmer's index is its position in the library's count, and its texts are fetched by that
// index.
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
    return QStringLiteral("%1\t%2\t%3")
        .arg(programmer.index)
        .arg(ShownText(programmer.instance), ShownText(programmer.displayName));
}

// Ids already in `shared` are skipped, so each shared id is counted once, at its first occurrence.
// Ids held by only one programmer are counted but never added. For instances A, B, A, A the result
// is [(A, 3)].
QList<std::pair<QByteArray, int>> SharedInstances(const QList<Programmer> &present) {
    QList<std::pair<QByteArray, int>> shared;
    for (const Programmer &programmer : present) {
        if (std::ranges::any_of(shared, [&](const auto &entry) { return entry.first == programmer.instance; })) {
            continue;
        }
        const auto count = static_cast<int>(
            std::ranges::count_if(present, [&](const Programmer &p) { return p.instance == programmer.instance; }));
        if (count > 1) shared.append({programmer.instance, count});
    }
    return shared;
}

void ReportShared(const QList<std::pair<QByteArray, int>> &shared, TerminalHost &host) {
    for (const auto &[instance, count] : shared) {
        host.Report(
            QStringLiteral("kestro: instance %1 is shared by %2 programmers").arg(ShownText(instance)).arg(count));
    }
}

namespace {

// The link of the request's programmer, or the status that refuses it.
std::variant<ProgrammerLink, ExitStatus> ChooseProgrammer(const Request &request, TerminalHost &host) {
    // An argument to --device that parses whole as a base-10 number is an index; anything else is
    // taken as an instance id, and --instance wins over both. For example, "2" is index 2, while
    // "2x" is the instance id "2x". A negative number such as "-1" still parses as an index and is
    // refused further down.
    bool isIndex = false;
    const int index = request.device ? request.device->toInt(&isIndex, 10) : 0;
    const std::optional<QByteArray> instance =
        request.instance ? request.instance
                         : (request.device && !isIndex ? std::optional(ArgumentBytes(*request.device)) : std::nullopt);
    if (instance) {
        if (auto refused = CheckInstance(*instance, host)) return *refused;
        return ProgrammerLink::OfInstance(*instance);
    }
    // Only a request without an instance id gets here; the library's count both bounds a given
    // index and finds the last programmer.
    std::int32_t count = 0;
    if (Vantu_GetNumDevices(&count) != VANTU_OK) {
        host.Report(QStringLiteral("kestro: no programmer is present"));
        return ExitStatus::NoProgrammer;
    }
    // The range check applies only when --device was given as an index. Otherwise the last
    // programmer, count - 1, is chosen.
    if (request.device && (index < 0 || index >= count)) {
        host.Report(QStringLiteral("kestro: no programmer at index %1").arg(*request.device));
        ReportPresent(PresentProgrammers(), host);
        return ExitStatus::NoProgrammer;
    }
    return ProgrammerLink::AtIndex(request.device ? index : count - 1);
}

}  // namespace

// A refusal from ChooseProgrammer passes through unchanged. Otherwise the link is opened once, and
// both a status other than VANTU_OK and an open without an index refuse it. The index the link
// reports is what names the programmer in the log.
std::variant<ProgrammerLink, ExitStatus> SelectProgrammer(const Request &request, TerminalHost &host) {
    auto chosen = ChooseProgrammer(request, host);
    const auto *link = std::get_if<ProgrammerLink>(&chosen);
    if (link == nullptr) return chosen;
    const std::int32_t status = link->OpenDevice();
    const std::optional<std::int32_t> opened = link->Index();
    if (status != VANTU_OK || !opened) {
        host.Report(QStringLiteral("kestro: the programmer cannot be opened (status %1)").arg(status));
        return ExitStatus::NoProgrammer;
    }
    host.AppendLog(
        QStringLiteral("kestro: using programmer ") +
        ProgrammerName(ProductText(*opened, VANTU_TEXT_INSTANCE_ID), ProductText(*opened, VANTU_TEXT_DISPLAY_NAME)));
    return chosen;
}
