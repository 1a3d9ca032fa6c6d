// What the two ClickOnce manifests say the mirror folder must hold, read before any of it is
// written: the folders to make and, for each file, where it comes from, where it goes, how
// large the manifest says it is and, when it says so, what it hashes to. Every path a manifest names is checked to stay inside
// the mirror folder. A manifest is read from the bytes that arrived, before it is written
// anywhere.
#pragma once

#include "framework/Array.h"
#include "framework/String.h"
#include "services/CryptHash.h"
#include "services/PathsAndUrls.h"

#include <cstdint>

// What the user is told when a manifest does not parse, with the parser's reason.
constexpr const wchar_t* kDeploymentManifestParseFailure = L"Can not parse application manifest XML file. %s";
constexpr const wchar_t* kApplicationManifestParseFailure = L"Can not parse executable file manifest XML. %s";

struct PlannedFile {
    CString name;                 // the listed path + ".deploy", relative to the version folder
    CString localPath;            // relative to the mirror folder, with backslashes
    CString url;
    uint64_t announcedSize = 0;   // the manifest's "size" (0 when it is no number)
    FileDigest digest;            // the manifest's hash (ManifestHash.h); unset: not checked
};

struct DeploymentPlan {
    CString deploymentManifestName;   // the deployment manifest's file name, taken from its URL
    // The folder of the application manifest's codebase, relative to the mirror folder and
    // ending in a backslash; empty when the application manifest lies beside the deployment
    // manifest.
    CString versionFolder;
    CStringArray folders;             // to make, relative to the mirror folder, outer ones first
    CString appManifestUrl;
    CString appManifestName;          // its file name in the version folder
    FileDigest appManifestDigest;     // its hash in the deployment manifest; unset: not checked
    CString appBaseUrl;               // the application manifest's URL up to its last "/"
    CArray<PlannedFile> files;        // install-type assemblies, then files, in document order; a
                                      // path listed again (in any case) is there once
    uint64_t announcedBytes = 0;      // the files' announced sizes, added up
};

// Starts a plan for the deployment manifest at this URL; throws "Invalid URL." for a URL
// without a "/".
void StartDeploymentPlan(LPCWSTR deploymentUrl, DeploymentPlan& plan);

// Reads the downloaded deployment manifest: where the application manifest is, and so the
// version folder. Throws CInstallerException with the installer's message on every fault.
void PlanFromDeploymentManifest(const CByteArray& manifest, DeploymentPlan& plan);

// Reads the downloaded application manifest: the files to mirror and their folders.
void PlanFromApplicationManifest(const CByteArray& manifest, DeploymentPlan& plan);
