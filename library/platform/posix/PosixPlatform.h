// The POSIX backend: the members of its sources as one set, and paths opened
// as folders or as SEQPACKET pipes (docs/device-registry.md). No version
// service and no registry values: the library takes the instance id from
// the path.
#pragma once

#include <memory>
#include <vector>

#include "MemberSource.h"
#include "Platform.h"

namespace vantu {

class PosixPlatform final : public Platform {
public:
    explicit PosixPlatform(std::vector<std::unique_ptr<MemberSource>> sources);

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
    std::vector<std::unique_ptr<MemberSource>> sources_;
    // The pipes Open connected and Close has not closed yet.
    std::vector<int> connectedPipes_;
};

}  // namespace vantu
