// The fake prerequisite packages that the build lays out in <build>/packages/<host>/<path>
// (the bytes the product's pins were made from), and the records they append when they run:
// one JSON object per run in <record folder>\<package>.jsonl.
#pragma once

#include "framework/Array.h"
#include "framework/String.h"

#include <map>
#include <string>
#include <vector>

// The package served at url ("http://host/path"); throws std::runtime_error when the tree
// does not have it.
std::string FakePackageBytes(LPCWSTR url);

// One run of a fake package, as far as the tests read it.
struct FakePackageRun {
    std::wstring commandLine;
    std::vector<std::wstring> arguments;
    std::wstring workingFolder;
    std::wstring path;   // the running file
    std::wstring temp, tmp;
    std::wstring sha256;      // of the running file
    std::wstring helperDll;   // where PackageHelper.dll was found, or empty
    long long exitCode = 0;
    std::vector<std::wstring> errors;
};

// The runs recorded in folder\<package>.jsonl ("windows-installer", "internet-explorer",
// "net4"), in order; none when the file is missing.
std::vector<FakePackageRun> ReadFakePackageRuns(const std::wstring& folder, const std::wstring& package);
