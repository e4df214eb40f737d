/*
 * Refuses each kernel whitelist request with the same notification, built in one place and
 * delivered either through an output pointer or inside a result struct. Callers get their client
 * from an accessor that looks at an atomic override before falling back to the built-in object.
 * The override is read again on each access, so a replacement counts from the next access, while
 * references handed out earlier still name the former client.
 */
#include <atomic>

#include "core/storage/KeelsonClient.h"

namespace vesta::kernel {

namespace {

Notification Unsupported() {
    return Notification(Notification::kKeelsonPlatformUnsupported, Notification::kError, {});
}

bool Fail(Notification* error) {
    // The qualifier selects the two-argument helper of the enclosing namespace, not this overload.
    return vesta::Fail(error, Unsupported());
}

RemoveProcWhitelistResult FailRemove() {
    RemoveProcWhitelistResult result;
    result.ok = false;
    // Stays false so that a refusal is not taken for an entry the kernel never had.
    result.was_absent = false;
    result.notification = Unsupported();
    return result;
}

// This build carries no kernel whitelist component: no device node, no requests.
class BuiltinKeelsonClient final : public KeelsonClient {
public:
    bool CreateDomain(const std::string&, int& domain_id, Notification* error) override {
        // Valid ids are above 0, so a caller's earlier id cannot survive the failure.
        domain_id = 0;
        return Fail(error);
    }
    bool DestroyDomain(int, Notification* error) override { return Fail(error); }
    bool AddFileWhitelist(const std::string&, const std::string&, std::uint32_t,
                          Notification* error) override {
        return Fail(error);
    }
    bool AddProcWhitelist(int, const std::string&, const std::string&, std::uint32_t,
                          Notification* error) override {
        return Fail(error);
    }
    RemoveProcWhitelistResult RemoveProcWhitelist(int, const std::string&,
                                                  const std::string&) override {
        return FailRemove();
    }
    bool AddProcArgvWhitelist(int, const std::string&, const std::string&,
                              const std::vector<std::string>&, int,
                              const std::map<int, std::string>&, std::uint32_t,
                              Notification* error) override {
        return Fail(error);
    }
    RemoveProcWhitelistResult RemoveProcArgvWhitelist(int, const std::string&,
                                                      const std::vector<std::string>&,
                                                      int) override {
        return FailRemove();
    }
    bool Probe(Notification* error) override { return Fail(error); }
};

std::atomic<KeelsonClient*> g_test_client{nullptr};

}  // namespace

KeelsonClient& GetKeelsonClient() {
    // Acquire pairs with the release store in the setter: a thread that sees the pointer also sees
    // the client fully constructed.
    if (KeelsonClient* client = g_test_client.load(std::memory_order_acquire)) {
        return *client;
    }
    static BuiltinKeelsonClient builtin;
    return builtin;
}

// The client must outlive its registration and every reference the accessor returned for it.
void SetKeelsonClientForTest(KeelsonClient* client) {
    g_test_client.store(client, std::memory_order_release);
}

}  // namespace vesta::kernel
