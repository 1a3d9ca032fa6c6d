// A prerequisite whose answers a test scripts: whether it is installed, what Download and
// Install return (with which last error), and the progress it reports on the way. Every call
// is written to a log that the test owns, since the stage owns and deletes the prerequisite.
#pragma once

#include "prerequisites/Prerequisite.h"

#include <memory>
#include <string>
#include <vector>

struct PrerequisiteScript {
    bool installed = false;
    bool downloads = true;
    PrerequisiteInstallResult installResult = PrerequisiteInstallResult::Installed;
    std::wstring lastError;                                     // set when Download or Install fails
    std::vector<std::pair<uint64_t, uint64_t>> downloadProgress;   // (announced, received) reported
    std::vector<int> installProgress;                           // percentages reported
};

class ScriptedPrerequisite final : public CPrerequisite {
public:
    using Log = std::vector<std::wstring>;   // "IsInstalled A", "Download A", "Install A", "~A"

    ScriptedPrerequisite(LPCWSTR name, PrerequisiteScript script, std::shared_ptr<Log> log);
    ~ScriptedPrerequisite() override;

    bool IsInstalled() override;
    bool Download() override;
    PrerequisiteInstallResult Install() override;

private:
    PrerequisiteScript m_script;
    std::shared_ptr<Log> m_log;
};
