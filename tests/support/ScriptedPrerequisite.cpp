/*
 * Plays back a PrerequisiteScript through CPrerequisite's virtual methods. Each call, and the
 * destruction, appends a line to the shared log, and the scripted values drive the base class's
 * progress callbacks.
 */
#include "support/ScriptedPrerequisite.h"

#include <utility>

// The base constructor gets a fixed string and nullptr, and the scripted name then overwrites
// m_strName.
ScriptedPrerequisite::ScriptedPrerequisite(LPCWSTR name, PrerequisiteScript script, std::shared_ptr<Log> log)
    : CPrerequisite(L"Windows 7 x64 (4 cores) Service Pack 1.0", nullptr), m_script(std::move(script)),
      m_log(std::move(log))
{
    m_strName = name;
}

ScriptedPrerequisite::~ScriptedPrerequisite() { m_log->push_back(L"~" + std::wstring(m_strName.GetString())); }

bool ScriptedPrerequisite::IsInstalled()
{
    m_log->push_back(L"IsInstalled " + std::wstring(m_strName.GetString()));
    return m_script.installed;
}

bool ScriptedPrerequisite::Download()
{
    m_log->push_back(L"Download " + std::wstring(m_strName.GetString()));
    // Each scripted step is reported only when a callback is set; with none set, progress is
    // skipped.
    for (const auto& progress : m_script.downloadProgress)
        if (m_pfnDownloadProgress) m_pfnDownloadProgress(progress.first, progress.second, m_pDownloadProgressParam);
    // lastError is copied only on failure, so a successful download leaves the base's last error
    // unchanged.
    if (!m_script.downloads) m_strLastError = m_script.lastError.c_str();
    return m_script.downloads;
}

PrerequisiteInstallResult ScriptedPrerequisite::Install()
{
    m_log->push_back(L"Install " + std::wstring(m_strName.GetString()));
    for (const int percent : m_script.installProgress)
        if (m_pfnInstallProgress) m_pfnInstallProgress(percent, m_pInstallProgressParam);
    // Only Failed sets the last error; any other result returns without touching it.
    if (m_script.installResult == PrerequisiteInstallResult::Failed) m_strLastError = m_script.lastError.c_str();
    return m_script.installResult;
}
