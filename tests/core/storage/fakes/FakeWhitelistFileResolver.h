#pragma once

// Recording fake of the whitelist-file resolver. With no scripted `result` it answers ok with one
// file: the program (name from the path, `is_master` 1, fields seeded from the given program
// file, the given argv whitelist and its whitelist hash over no argument files). With `result` set
// it answers that. Every call is recorded with copies of the optional arguments. Threading: calls
// and inspection may come from different threads (one lock).

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/InstanceStorage.h"
#include "core/storage/WhitelistFileResolver.h"

namespace vesta::fakes {

struct ResolveCall {
    QString program_path;
    std::optional<InstanceApplyFileInfo> program_file;
    std::optional<ArgvWhitelistSpec> whitelist_spec;
};

class FakeWhitelistFileResolver : public instance_apply::WhitelistFileResolver {
public:
    std::optional<instance_apply::WhitelistApplyFilesResult> result;

    std::vector<ResolveCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    instance_apply::WhitelistApplyFilesResult Resolve(
        const QString& program_path, const InstanceApplyFileInfo* program_file,
        const ArgvWhitelistSpec* whitelist_spec) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ResolveCall call{program_path, std::nullopt, std::nullopt};
        if (program_file != nullptr) {
            call.program_file = *program_file;
        }
        if (whitelist_spec != nullptr) {
            call.whitelist_spec = *whitelist_spec;
        }
        calls_.push_back(call);
        if (result) {
            return *result;
        }
        InstanceApplyFileInfo file =
            program_file != nullptr ? *program_file : InstanceApplyFileInfo();
        file.file_path = program_path;
        file.file_name = QString::fromStdString(storage::GetFileName(program_path.toStdString()));
        file.is_master = 1;
        if (whitelist_spec != nullptr && !whitelist_spec->argv.isEmpty()) {
            file.argv_spec = *whitelist_spec;
            file.argv_spec_hash = instance_apply::ArgvSpecHash(program_path, *whitelist_spec, {});
        }
        instance_apply::WhitelistApplyFilesResult answer;
        answer.ok = true;
        answer.files.append(file);
        return answer;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ResolveCall> calls_;
};

}  // namespace vesta::fakes
