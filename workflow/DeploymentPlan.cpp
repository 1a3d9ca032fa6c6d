#include "workflow/DeploymentPlan.h"

#include "framework/ComPtr.h"
#include "services/InstallerException.h"
#include "services/XmlDocument.h"
#include "workflow/ManifestHash.h"
#include "workflow/ManifestPaths.h"

#include <cstdlib>
#include <cwchar>
#include <utility>
#include <vector>

namespace {

// The first element of that name (the list holds it); missingMessage when there is none.
IXMLDOMElement* FirstElement(IXMLDOMDocument2* document, LPCWSTR elementName, CXmlElementList& elements,
                             LPCWSTR missingMessage)
{
    GetElementsByName(document, elementName, elements.Elements());
    if (elements.GetSize() == 0) ThrowInstallerException(missingMessage);
    return elements[0];
}

CString AttributeText(IXMLDOMElement* element, LPCWSTR attribute)
{
    CString text;
    GetAttributeText(element, attribute, text);
    return text;
}

void AddFolder(DeploymentPlan& plan, const CString& folder)
{
    for (INT_PTR i = 0; i < plan.folders.GetSize(); ++i)
        if (plan.folders[i].CompareNoCase(folder) == 0) return;
    plan.folders.Add(folder);
}

// The folders in front of a listed file's name, each relative to the mirror folder.
void AddFoldersOf(DeploymentPlan& plan, const CString& localPath)
{
    CStringArray segments;
    SplitString(localPath, L"\\/", segments);
    CString folder;
    for (INT_PTR i = 0; i + 1 < segments.GetSize(); ++i) {
        folder += segments[i];
        AddFolder(plan, folder);
        folder += L'\\';
    }
}

// A listed file and its announced size (as _wtoi64 reads it: 0 when it is no number).
void AddListedFile(DeploymentPlan& plan, IXMLDOMElement* element, LPCWSTR pathAttribute)
{
    CString listed, size;
    GetAttributeText(element, pathAttribute, listed);
    RequireSafeRelativePath(listed);
    GetAttributeText(element, L"size", size);

    PlannedFile file;
    file.name = listed + L".deploy";
    file.localPath = plan.versionFolder + file.name;
    file.localPath.Replace(L'/', L'\\');
    file.url = plan.appBaseUrl + file.name;
    file.url.Replace(L'\\', L'/');
    file.announcedSize = static_cast<uint64_t>(::_wtoi64(size));
    file.digest = ReadManifestHash(element);
    AddFoldersOf(plan, file.localPath);
    plan.files.Add(file);
    plan.announcedBytes += file.announcedSize;
}

// The files in the order of their paths (case ignored), then of their places in the list.
int CompareFiles(const void* a, const void* b)
{
    const auto* left = static_cast<const std::pair<LPCWSTR, INT_PTR>*>(a);
    const auto* right = static_cast<const std::pair<LPCWSTR, INT_PTR>*>(b);
    const int byPath = ::_wcsicmp(left->first, right->first);
    return byPath != 0 ? byPath : left->second < right->second ? -1 : 1;
}

// Every file of the mirror is created new: a path listed more than once is fetched once, at
// its first place.
void DropRepeatedFiles(DeploymentPlan& plan)
{
    const INT_PTR count = plan.files.GetSize();
    std::vector<std::pair<LPCWSTR, INT_PTR>> order;
    for (INT_PTR i = 0; i < count; ++i) order.emplace_back(plan.files[i].localPath.GetString(), i);
    std::qsort(order.data(), order.size(), sizeof(order[0]), CompareFiles);
    std::vector<bool> repeated(static_cast<size_t>(count));
    for (size_t i = 1; i < order.size(); ++i)
        repeated[static_cast<size_t>(order[i].second)] = ::_wcsicmp(order[i].first, order[i - 1].first) == 0;

    CArray<PlannedFile> kept;
    for (INT_PTR i = 0; i < count; ++i) {
        if (repeated[static_cast<size_t>(i)])
            plan.announcedBytes -= plan.files[i].announcedSize;
        else
            kept.Add(plan.files[i]);
    }
    plan.files = kept;
}

}  // namespace

void StartDeploymentPlan(LPCWSTR deploymentUrl, DeploymentPlan& plan)
{
    plan = DeploymentPlan();
    GetFileNameFromUrl(deploymentUrl, plan.deploymentManifestName);
}

void PlanFromDeploymentManifest(const CByteArray& manifest, DeploymentPlan& plan)
{
    CComPtr<IXMLDOMDocument2> document;
    document.Attach(LoadXmlDocument(manifest, kDeploymentManifestParseFailure));

    CXmlElementList providers, assemblies;
    const CString providerCodebase = AttributeText(
        FirstElement(document, L"deploymentProvider", providers, L"Can not find deployment provider node in manifest."),
        L"codebase");
    const int lastSlash = providerCodebase.ReverseFind(L'/');
    if (lastSlash < 0) ThrowInstallerException(L"Invalid application codebase.");
    const CString deploymentBaseUrl = providerCodebase.Left(lastSlash + 1);

    // The application manifest's path relative to the deployment manifest, with backslashes.
    IXMLDOMElement* const appManifest =
        FirstElement(document, L"dependentAssembly", assemblies, L"Can not find executable file node in manifest.");
    const CString codebase = AttributeText(appManifest, L"codebase");
    RequireSafeRelativePath(codebase);
    plan.appManifestDigest = ReadManifestHash(appManifest);

    // Every part but the last is a folder: together they are the version folder.
    CStringArray parts;
    SplitString(codebase, L"\\", parts);
    for (INT_PTR i = 0; i + 1 < parts.GetSize(); ++i) {
        plan.versionFolder += parts[i] + L"\\";
        AddFolder(plan, plan.versionFolder.Left(plan.versionFolder.GetLength() - 1));
    }

    plan.appManifestUrl = codebase;
    plan.appManifestUrl.Replace(L'\\', L'/');
    plan.appManifestUrl = deploymentBaseUrl + plan.appManifestUrl;
    plan.appBaseUrl = plan.appManifestUrl.Left(plan.appManifestUrl.ReverseFind(L'/') + 1);
    GetFileNameFromUrl(plan.appManifestUrl, plan.appManifestName);
}

void PlanFromApplicationManifest(const CByteArray& manifest, DeploymentPlan& plan)
{
    CComPtr<IXMLDOMDocument2> document;
    document.Attach(LoadXmlDocument(manifest, kApplicationManifestParseFailure));

    CXmlElementList assemblies;
    GetElementsByName(document, L"dependentAssembly", assemblies.Elements());
    for (INT_PTR i = 0; i < assemblies.GetSize(); ++i) {
        // Only assemblies that come with the application; the runtime's entry is skipped
        // without reading anything else of it.
        CString dependencyType;
        GetAttributeText(assemblies[i], L"dependencyType", dependencyType);
        if (dependencyType.CompareNoCase(L"install") == 0) AddListedFile(plan, assemblies[i], L"codebase");
    }

    CXmlElementList files;
    GetElementsByName(document, L"file", files.Elements());
    for (INT_PTR i = 0; i < files.GetSize(); ++i) AddListedFile(plan, files[i], L"name");
    DropRepeatedFiles(plan);
}
