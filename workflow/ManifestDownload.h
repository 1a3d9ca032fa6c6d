// The two ClickOnce manifests, fetched whole and checked before the XML parser sees them.
#pragma once

#include "framework/Array.h"
#include "framework/Internet.h"
#include "services/CryptHash.h"
#include "workflow/InstallerUi.h"

// A manifest is a few kilobytes, a large application's a few hundred: anything beyond this is
// no manifest, and is refused before it is held whole in memory.
constexpr uint64_t kMaximumManifestBytes = 16 * 1024 * 1024;

// True when the bytes hold a document type definition, in UTF-8 or in UTF-16 of either order.
bool HasDocumentType(const CByteArray& bytes);

// Fetches a manifest whole on the download schedule into manifest; nothing is written. With an
// expected digest (the one the deployment manifest gives for the application manifest), a
// manifest that does not match it is a failed attempt. Throws with downloadFailureFormat
// (filled with company and product) when the user gives up; refuses a manifest larger than
// kMaximumManifestBytes or with a document type definition (the latter with
// parseFailureFormat); manifestName names it in the messages.
void DownloadManifest(IInstallerUi& ui, CInternetSession& session, LPCWSTR url, CByteArray& manifest,
                      LPCWSTR downloadFailureFormat, LPCWSTR parseFailureFormat, LPCWSTR manifestName,
                      const FileDigest* expected = nullptr);
