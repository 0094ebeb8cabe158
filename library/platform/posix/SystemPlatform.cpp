// Where the POSIX library finds its members: the device registry.
#include <memory>
#include <utility>
#include <vector>

#include "PosixPlatform.h"
#include "RegistryMembers.h"

namespace vantu {

std::unique_ptr<Platform> CreateSystemPlatform() {
    std::vector<std::unique_ptr<MemberSource>> sources;
    sources.push_back(std::make_unique<RegistryMembers>());
    return std::make_unique<PosixPlatform>(std::move(sources));
}

}  // namespace vantu
