/*
 * Each operation fills a KeelsonCall from its arguments, logs it, draws the next scripted outcome
 * and turns that into the caller's answer. Logging and drawing happen under one lock, so with
 * several threads the outcomes are still handed out in the order of the log. Tests read the log
 * through copies.
 */
#pragma once

// Recording fake of the kernel whitelist client. Every call is recorded in order; every operation
// succeeds unless scripted otherwise (script().Once / script().Always with the operation's name,
// e.g. "CreateDomain", "AddProcArgvWhitelist", "RemoveProcWhitelist").
// A successful CreateDomain hands out `next_domain_id` and then increments it; a failed one sets
// the id to 0. Removals answer ok/was_absent/notification from the outcome.
// Threading: calls and inspection may come from different threads (one lock); script before
// the code under test starts calling.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/storage/KeelsonClient.h"
#include "tests/core/storage/fakes/OutcomeScript.h"

namespace vesta::fakes {

// One record type serves all operations, and fields that an operation does not take keep their
// defaults. A domain_id of 0 may therefore mean that none was passed, as with AddFileWhitelist.
struct KeelsonCall {
    KeelsonCall() = default;
    explicit KeelsonCall(std::string name) : op(std::move(name)) {}

    std::string op;
    int domain_id = 0;
    std::string path;  // mount point (CreateDomain), file path or program path
    std::string hash;
    std::uint32_t ttl_seconds = 0;
    std::vector<std::string> argv;
    int match_mode = 0;
    std::map<int, std::string> arg_file_hashes;
};

class FakeKeelsonClient : public kernel::KeelsonClient {
public:
    // Public and set without the lock, though CreateDomain changes it under the lock, so a test
    // must not touch it while calls are running.
    int next_domain_id = 1;

    // Hands out a reference without locking, which is why scripting has to be finished before
    // other threads start calling.
    OutcomeScript& script() { return script_; }
    std::vector<KeelsonCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Filters a snapshot taken by calls(). It must not lock mutex_ itself, since calls() does so
    // and std::mutex is not recursive. The order is kept, and an unknown name gives an empty list.
    std::vector<KeelsonCall> CallsTo(const std::string& op) const {
        std::vector<KeelsonCall> out;
        for (const KeelsonCall& call : calls()) {
            if (call.op == op) {
                out.push_back(call);
            }
        }
        return out;
    }
    std::vector<std::string> Ops() const {
        std::vector<std::string> out;
        for (const KeelsonCall& call : calls()) {
            out.push_back(call.op);
        }
        return out;
    }

    bool CreateDomain(const std::string& mount_point, int& domain_id,
                      Notification* error) override {
        KeelsonCall call{"CreateDomain"};
        call.path = mount_point;
        std::lock_guard<std::mutex> lock(mutex_);
        const Outcome outcome = Record(call);
        // With next_domain_id at 5, a success returns 5 and leaves 6 for the next one. A failure
        // returns 0 and uses up no id.
        domain_id = outcome.ok ? next_domain_id++ : 0;
        return Report(outcome, error);
    }
    bool DestroyDomain(int domain_id, Notification* error) override {
        KeelsonCall call{"DestroyDomain"};
        call.domain_id = domain_id;
        std::lock_guard<std::mutex> lock(mutex_);
        return Report(Record(call), error);
    }
    bool AddFileWhitelist(const std::string& file_path, const std::string& file_hash,
                          std::uint32_t ttl_seconds, Notification* error) override {
        KeelsonCall call{"AddFileWhitelist"};
        call.path = file_path;
        call.hash = file_hash;
        call.ttl_seconds = ttl_seconds;
        std::lock_guard<std::mutex> lock(mutex_);
        return Report(Record(call), error);
    }
    bool AddProcWhitelist(int domain_id, const std::string& program_path,
                          const std::string& program_hash, std::uint32_t ttl_seconds,
                          Notification* error) override {
        KeelsonCall call{"AddProcWhitelist"};
        call.domain_id = domain_id;
        call.path = program_path;
        call.hash = program_hash;
        call.ttl_seconds = ttl_seconds;
        std::lock_guard<std::mutex> lock(mutex_);
        return Report(Record(call), error);
    }
    kernel::RemoveProcWhitelistResult RemoveProcWhitelist(
        int domain_id, const std::string& program_path, const std::string& program_hash) override {
        KeelsonCall call{"RemoveProcWhitelist"};
        call.domain_id = domain_id;
        call.path = program_path;
        call.hash = program_hash;
        std::lock_guard<std::mutex> lock(mutex_);
        return RemoveResult(Record(call));
    }
    bool AddProcArgvWhitelist(int domain_id, const std::string& program_path,
                              const std::string& program_hash, const std::vector<std::string>& argv,
                              int match_mode, const std::map<int, std::string>& arg_file_hashes,
                              std::uint32_t ttl_seconds, Notification* error) override {
        KeelsonCall call{"AddProcArgvWhitelist"};
        call.domain_id = domain_id;
        call.path = program_path;
        call.hash = program_hash;
        call.argv = argv;
        call.match_mode = match_mode;
        call.arg_file_hashes = arg_file_hashes;
        call.ttl_seconds = ttl_seconds;
        std::lock_guard<std::mutex> lock(mutex_);
        return Report(Record(call), error);
    }
    // There is no program hash here, unlike in RemoveProcWhitelist, so the logged hash stays
    // empty.
    kernel::RemoveProcWhitelistResult RemoveProcArgvWhitelist(int domain_id,
                                                              const std::string& program_path,
                                                              const std::vector<std::string>& argv,
                                                              int match_mode) override {
        KeelsonCall call{"RemoveProcArgvWhitelist"};
        call.domain_id = domain_id;
        call.path = program_path;
        call.argv = argv;
        call.match_mode = match_mode;
        std::lock_guard<std::mutex> lock(mutex_);
        return RemoveResult(Record(call));
    }
    bool Probe(Notification* error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return Report(Record(KeelsonCall{"Probe"}), error);
    }

private:
    // The caller must hold mutex_. The call is logged before its outcome is known, so failed
    // operations appear too. call.op is also the key into the script, so it must match the name
    // that tests script.
    Outcome Record(const KeelsonCall& call) {
        calls_.push_back(call);
        return script_.Next(call.op);
    }
    // A success leaves the caller's notification as it was, so an old error may still be in it;
    // only the returned bool tells the result.
    static bool Report(const Outcome& outcome, Notification* error) {
        if (!outcome.ok && error != nullptr) {
            *error = outcome.notification;
        }
        return outcome.ok;
    }
    // was_absent is copied whatever ok says, so a script can describe a successful removal of an
    // entry that was not there. The notification is filled only on failure.
    static kernel::RemoveProcWhitelistResult RemoveResult(const Outcome& outcome) {
        kernel::RemoveProcWhitelistResult result;
        result.ok = outcome.ok;
        result.was_absent = outcome.was_absent;
        if (!outcome.ok) {
            result.notification = outcome.notification;
        }
        return result;
    }

    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    OutcomeScript script_;
    std::vector<KeelsonCall> calls_;
};

}  // namespace vesta::fakes
