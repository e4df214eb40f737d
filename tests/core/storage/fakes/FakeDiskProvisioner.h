#pragma once

// Recording fake of the disk provisioner. Every call is recorded in order (the mount request is
// copied, its key included, so keep test keys fake); every operation succeeds unless scripted
// otherwise (script().Once / script().Always with the operation's name, e.g. "MountInstance",
// "VerifyInstanceStorage"). A failed operation writes the outcome's notification and leaves its
// outputs untouched.
// On success the outputs come from the public members below. VerifyInstanceStorage takes the next
// record of `verified_queue` when there is one, else `verified`. MountInstance first hands each
// phase of `mount_phases` to the request's persist_phase; a false answer (or a missing callback)
// fails the mount with code 313 and the rest of the phases are not offered.
// Threading: calls and inspection may come from different threads (one lock); script and set the
// members before the code under test starts calling.

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/storage/DiskProvisioner.h"
#include "tests/core/storage/fakes/OutcomeScript.h"

namespace vesta::fakes {

struct DiskCall {
    DiskCall() = default;
    explicit DiskCall(std::string name, std::string argument = {})
        : op(std::move(name)), arg(std::move(argument)) {}

    std::string op;
    std::string arg;        // disk path, device path, text, mount point or mapper name
    std::string volume_id;  // VerifyInstanceStorage, ConfirmVolumeAbsent, ReclaimVolume
    std::string instance_code;
    bool for_recovery = false;
    storage::MountInstanceRequest request;  // MountInstance
    std::vector<bool> persist_answers;      // MountInstance: persist_phase's answers in order
};

class FakeDiskProvisioner : public storage::DiskProvisioner {
public:
    storage::CreateDiskTarget create_target;
    storage::DiskPartitionTarget partition_target;
    storage::InstanceMountState mount_state;
    std::vector<storage::InstanceStoragePhase> mount_phases;
    storage::VerifiedInstanceStorage verified;
    std::deque<storage::VerifiedInstanceStorage> verified_queue;
    std::string resolved_text;
    std::string absent_text;
    storage::DeviceFormatSafety format_safety = storage::DeviceFormatSafety::kSafe;

    OutcomeScript& script() { return script_; }
    std::vector<DiskCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<DiskCall> CallsTo(const std::string& op) const {
        std::vector<DiskCall> out;
        for (const DiskCall& call : calls()) {
            if (call.op == op) {
                out.push_back(call);
            }
        }
        return out;
    }
    std::vector<std::string> Ops() const {
        std::vector<std::string> out;
        for (const DiskCall& call : calls()) {
            out.push_back(call.op);
        }
        return out;
    }

    bool ResolveCreateDiskTarget(const std::string& disk_path, storage::CreateDiskTarget& target,
                                 Notification* error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const Outcome outcome = Record(DiskCall{"ResolveCreateDiskTarget", disk_path});
        if (outcome.ok) {
            target = create_target;
        }
        return Report(outcome, error);
    }
    bool ResolveDiskPartitionTarget(const std::string& device_path,
                                    storage::DiskPartitionTarget& target,
                                    Notification* error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const Outcome outcome = Record(DiskCall{"ResolveDiskPartitionTarget", device_path});
        if (outcome.ok) {
            target = partition_target;
        }
        return Report(outcome, error);
    }
    bool MountInstance(const storage::MountInstanceRequest& request,
                       storage::InstanceMountState& state, Notification* error) override {
        std::unique_lock<std::mutex> lock(mutex_);
        DiskCall call{"MountInstance", request.disk_path};
        call.volume_id = request.volume_id;
        call.instance_code = request.instance_code;
        call.request = request;
        calls_.push_back(call);
        const std::size_t index = calls_.size() - 1;
        Outcome outcome = script_.Next("MountInstance");
        const std::vector<storage::InstanceStoragePhase> phases = mount_phases;
        lock.unlock();
        // persist_phase may reach back into test code (a database); never call it under the lock.
        std::vector<bool> answers;
        for (storage::InstanceStoragePhase phase : phases) {
            if (!outcome.ok) {
                break;
            }
            const bool stored = request.persist_phase && request.persist_phase(phase);
            answers.push_back(stored);
            if (!stored) {
                outcome = Failure(Notification(
                    Notification::kStoragePhasePersistenceFailed, Notification::kError,
                    {{QStringLiteral("phase"), static_cast<int>(phase)},
                     {QStringLiteral("device"), QString::fromStdString(request.disk_path)}}));
            }
        }
        lock.lock();
        calls_[index].persist_answers = answers;
        if (outcome.ok) {
            state = mount_state;
        }
        return Report(outcome, error);
    }
    bool ResolveText(const std::string& text, std::string& out, Notification* error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const Outcome outcome = Record(DiskCall{"ResolveText", text});
        if (outcome.ok) {
            out = resolved_text;
        }
        return Report(outcome, error);
    }
    bool VerifyInstanceStorage(const std::string& instance_code, const std::string& volume_id,
                               bool for_recovery, storage::VerifiedInstanceStorage& out,
                               Notification* error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        DiskCall call{"VerifyInstanceStorage"};
        call.instance_code = instance_code;
        call.volume_id = volume_id;
        call.for_recovery = for_recovery;
        const Outcome outcome = Record(call);
        storage::VerifiedInstanceStorage next = verified;
        if (!verified_queue.empty()) {
            next = verified_queue.front();
            verified_queue.pop_front();
        }
        if (outcome.ok) {
            out = next;
        }
        return Report(outcome, error);
    }
    bool ConfirmVolumeAbsent(const std::string& volume_id, std::string& out,
                             Notification* error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        DiskCall call{"ConfirmVolumeAbsent"};
        call.volume_id = volume_id;
        const Outcome outcome = Record(call);
        if (outcome.ok) {
            out = absent_text;
        }
        return Report(outcome, error);
    }
    storage::DeviceFormatSafety ProbeDeviceFormatSafety(const std::string& device_path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(DiskCall{"ProbeDeviceFormatSafety", device_path});
        return format_safety;
    }
    bool Unmount(const std::string& mount_point, Notification* error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return Report(Record(DiskCall{"Unmount", mount_point}), error);
    }
    bool ReclaimVolume(const std::string& device_path, const std::string& volume_id,
                       Notification* error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        DiskCall call{"ReclaimVolume", device_path};
        call.volume_id = volume_id;
        return Report(Record(call), error);
    }
    bool CloseMapper(const std::string& mapper_name, Notification* error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return Report(Record(DiskCall{"CloseMapper", mapper_name}), error);
    }

private:
    Outcome Record(const DiskCall& call) {
        calls_.push_back(call);
        return script_.Next(call.op);
    }
    static bool Report(const Outcome& outcome, Notification* error) {
        if (!outcome.ok && error != nullptr) {
            *error = outcome.notification;
        }
        return outcome.ok;
    }

    mutable std::mutex mutex_;
    OutcomeScript script_;
    std::vector<DiskCall> calls_;
};

}  // namespace vesta::fakes
