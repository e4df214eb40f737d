#pragma once

// Client of the kernel whitelist component: kernel domains of running instances and their
// program, program-with-command-line and exported-file whitelist entries.
// The built-in client of this build (KeelsonClient_linux.cpp) has no kernel component to talk to:
// every operation fails with code 181 kKeelsonPlatformUnsupported.
// Errors: operations never throw; they report false (or `ok` false) and a notification of type
// error. Callers always pass a notification output; implementations tolerate null.
// Threading: the accessor may be called from any thread; SetKeelsonClientForTest is meant to run
// before other threads use it. Implementations are called on the engine thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/Notification.h"
#include "vesta_core_export.h"

namespace vesta::kernel {

struct RemoveProcWhitelistResult {
    bool ok = false;            // the entry is gone from the kernel
    bool was_absent = false;    // the kernel had no such entry: nothing was removed (or to restore)
    Notification notification;  // the reason when `ok` is false
};

// Texts are UTF-8; hashes are lowercase hex SHA-256; a time to live of 0 never expires.
class VESTA_CORE_EXPORT KeelsonClient {
public:
    virtual ~KeelsonClient() {}

    // A new kernel domain for the instance mounted at `mount_point`; `domain_id` > 0 on success.
    [[nodiscard]] virtual bool CreateDomain(const std::string& mount_point, int& domain_id,
                                            Notification* error) = 0;
    [[nodiscard]] virtual bool DestroyDomain(int domain_id, Notification* error) = 0;
    [[nodiscard]] virtual bool AddFileWhitelist(const std::string& file_path,
                                                const std::string& file_hash,
                                                std::uint32_t ttl_seconds, Notification* error) = 0;
    [[nodiscard]] virtual bool AddProcWhitelist(int domain_id, const std::string& program_path,
                                                const std::string& program_hash,
                                                std::uint32_t ttl_seconds, Notification* error) = 0;
    virtual RemoveProcWhitelistResult RemoveProcWhitelist(int domain_id,
                                                          const std::string& program_path,
                                                          const std::string& program_hash) = 0;
    // `match_mode`: 0 exact, 1 prefix; `arg_file_hashes` maps argv positions to content hashes.
    [[nodiscard]] virtual bool AddProcArgvWhitelist(
        int domain_id, const std::string& program_path, const std::string& program_hash,
        const std::vector<std::string>& argv, int match_mode,
        const std::map<int, std::string>& arg_file_hashes, std::uint32_t ttl_seconds,
        Notification* error) = 0;
    virtual RemoveProcWhitelistResult RemoveProcArgvWhitelist(int domain_id,
                                                              const std::string& program_path,
                                                              const std::vector<std::string>& argv,
                                                              int match_mode) = 0;
    // Whether the kernel component is reachable.
    [[nodiscard]] virtual bool Probe(Notification* error) = 0;
};

// The client set for tests when one is set, else the built-in one (created once, on first use,
// destroyed at process exit).
VESTA_CORE_EXPORT KeelsonClient& GetKeelsonClient();
// Replaces the process-wide client (not owned); null restores the built-in one.
VESTA_CORE_EXPORT void SetKeelsonClientForTest(KeelsonClient* client);

}  // namespace vesta::kernel
