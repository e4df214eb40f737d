#pragma once
// Test double of the installer launcher: records every request with its answer. The answers
// come from the platform's own launcher when one is wrapped (what the program really does),
// else from the fixed results given.

#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "app/update/InstallerLauncher.h"

namespace coffrel::test {

struct LaunchCall {
    enum Kind { Start, Open };
    Kind kind;
    QString path;
    bool result;
};

// Shared between the test and the double, which the UpdateManager owns.
using LaunchLog = std::shared_ptr<std::vector<LaunchCall>>;

class RecordingInstallerLauncher final : public InstallerLauncher {
public:
    RecordingInstallerLauncher(LaunchLog log, bool startResult, bool openResult)
        : m_log(std::move(log)), m_startResult(startResult), m_openResult(openResult) {}
    RecordingInstallerLauncher(LaunchLog log, std::unique_ptr<InstallerLauncher> inner)
        : m_log(std::move(log)), m_inner(std::move(inner)) {}

    bool startDetached(const QString& nativePath) override {
        const bool result = m_inner ? m_inner->startDetached(nativePath) : m_startResult;
        m_log->push_back({LaunchCall::Start, nativePath, result});
        return result;
    }
    bool openWithDesktop(const QString& path) override {
        const bool result = m_inner ? m_inner->openWithDesktop(path) : m_openResult;
        m_log->push_back({LaunchCall::Open, path, result});
        return result;
    }

private:
    LaunchLog m_log;
    std::unique_ptr<InstallerLauncher> m_inner;
    bool m_startResult = false;
    bool m_openResult = false;
};

}  // namespace coffrel::test
