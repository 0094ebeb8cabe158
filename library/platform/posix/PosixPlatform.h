// SPDX-License-Identifier: LGPL-2.1-or-later
// The POSIX backend: the members of its sources as one set, and paths opened
// as folders or as SEQPACKET pipes (docs/device-registry.md), unless one of
// its MemberDevices owns them. No version
// service and no registry values: the library takes the instance id from
// the path.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "MemberSource.h"
#include "Platform.h"

namespace vantu {

class PosixPlatform final : public Platform {
public:
    // `devices` are parts of `sources` and live as long as they do.
    PosixPlatform(std::vector<std::unique_ptr<MemberSource>> sources, std::vector<MemberDevices *> devices);

    std::unique_ptr<MemberSet> PresentMembers(const Guid &interfaceClass) override;
    bool Version(VersionRecord, OsVersion *) override {
        return false;
    }
    bool RegistryValue(const char *, const char *, TextBuffer &, std::uint32_t *) override {
        return false;
    }
    Handle Open(const char *path) override;
    bool Write(Handle handle, const void *buffer, std::uint32_t length, std::uint32_t *moved) override;
    bool Read(Handle handle, void *buffer, std::uint32_t length, std::uint32_t *moved) override;
    void Close(Handle handle) override;
    char PathSeparator() const override {
        return '/';
    }

private:
    // The MemberDevices that gave out `handle`, or nullptr for the platform's own.
    MemberDevices *OwnerOf(Handle handle) const;

    std::vector<std::unique_ptr<MemberSource>> sources_;
    std::vector<MemberDevices *> devices_;
    // The handles a MemberDevices gave out and Close has not closed yet.
    std::vector<std::pair<Handle, MemberDevices *>> ownedHandles_;
    // The pipes Open connected and Close has not closed yet.
    std::vector<int> connectedPipes_;
};

}  // namespace vantu
