// Reading the two ClickOnce manifests into the mirror's plan, from their bytes and without any
// network: what is fetched from where, where it lands, which folders are made, and which
// manifests are refused.
#include "workflow/DeploymentPlan.h"

#include "support/Bytes.h"
#include "support/HttpReading.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

// The deployment manifest's own URL. Its last segment becomes deploymentManifestName, and the
// default provider codebase repeats it.
const wchar_t kDeploymentUrl[] = L"http://download.kelvara.example/software/lantern-rise/clickonce/KelvaraLanternRise.application";

// Passing "" as the provider leaves no deploymentProvider at all. The default points at the same
// URL as kDeploymentUrl.
std::string DeploymentManifest(const std::string& dependency,
                               const std::string& provider = "<deploymentProvider codebase=\"http://download.kelvara."
                                                             "example/software/lantern-rise/clickonce/"
                                                             "KelvaraLanternRise.application\" />")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\" xmlns=\"urn:schemas-microsoft-com:asm.v2\" "
           "xmlns:asmv2=\"urn:schemas-microsoft-com:asm.v2\">\n"
           "  <deployment install=\"true\">" + provider + "</deployment>\n"
           "  <dependency>" + dependency + "</dependency>\n"
           "</asmv1:assembly>\n";
}

// An install-type dependentAssembly whose codebase names the application manifest relative to the
// provider's folder.
std::string Dependency(const std::string& codebase)
{
    return "<dependentAssembly dependencyType=\"install\" codebase=\"" + codebase + "\" size=\"1920\" />";
}

// Declares only the asm.v1 and default asm.v2 namespaces. Hash elements must therefore declare the
// dsig prefix themselves, as the hash test does.
std::string ApplicationManifest(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\" xmlns=\"urn:schemas-microsoft-com:asm.v2\">\n" +
           body + "</asmv1:assembly>\n";
}

// Each test initialises COM before its parse calls and uninitialises it after. An ASSERT failure
// in SetUp keeps the test body from running.
class DeploymentPlanTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { ::CoUninitialize(); }

    // Plans from the two manifests' texts; the message of the failure, or "".
    std::wstring Plan(const std::string& deployment, const std::string& application, DeploymentPlan& plan)
    {
        // The steps run in order: start the plan from the URL, read the deployment manifest, then
        // read the application manifest only when its text is non-empty. This lets a case stop
        // after the first manifest.
        return FailureMessage([&] {
            StartDeploymentPlan(kDeploymentUrl, plan);
            PlanFromDeploymentManifest(ToByteArray(deployment), plan);
            if (!application.empty()) PlanFromApplicationManifest(ToByteArray(application), plan);
        });
    }
};

// Turns the folder list into a vector, so the whole ordered list can be compared in one EXPECT_EQ.
std::vector<std::wstring> Strings(const CStringArray& array)
{
    std::vector<std::wstring> strings;
    for (INT_PTR i = 0; i < array.GetSize(); ++i) strings.push_back(array[i].GetString());
    return strings;
}

// Only install-type dependencies (matched without regard to case, as "INSTALL" shows) and file
// elements are planned; the preRequisite dependency is skipped. Each name gains ".deploy". Its
// local path lies under versionFolder with slashes turned to backslashes, and its URL lies under
// appBaseUrl with backslashes turned to slashes. "  1536 bytes" still reads as 1536, while "lots"
// reads as 0.
TEST_F(DeploymentPlanTest, APublicationIsPlannedFileByFileInListOrder)
{
    DeploymentPlan plan;
    ASSERT_EQ(L"", Plan(DeploymentManifest(Dependency("Application Files\\LanternRise_1_0_0_0\\LanternRise.exe.manifest")),
                        ApplicationManifest(
                            "<dependency><dependentAssembly dependencyType=\"preRequisite\"><assemblyIdentity "
                            "name=\"Microsoft.Windows.CommonLanguageRuntime\"/></dependentAssembly></dependency>\n"
                            "<file name=\"readme.txt\" size=\"71\" />\n"
                            "<dependency><dependentAssembly dependencyType=\"INSTALL\" codebase=\"LanternRise.exe\" "
                            "size=\"6144\" /></dependency>\n"
                            "<file name=\"de\\LanternRise.resources.dll\" size=\"  1536 bytes\" />\n"
                            "<file name=\"docs/guide.txt\" size=\"lots\" />\n"),
                        plan));

    EXPECT_EQ(L"KelvaraLanternRise.application", plan.deploymentManifestName);
    // versionFolder keeps the codebase's folders with a trailing backslash. appManifestUrl puts
    // the same folders, with forward slashes, under the provider's folder.
    EXPECT_EQ(L"Application Files\\LanternRise_1_0_0_0\\", plan.versionFolder);
    EXPECT_EQ(L"http://download.kelvara.example/software/lantern-rise/clickonce/Application Files/"
              L"LanternRise_1_0_0_0/LanternRise.exe.manifest",
              plan.appManifestUrl);
    EXPECT_EQ(L"LanternRise.exe.manifest", plan.appManifestName);
    const std::wstring base =
        L"http://download.kelvara.example/software/lantern-rise/clickonce/Application Files/LanternRise_1_0_0_0/";
    // appBaseUrl is the application manifest's folder with a trailing slash, and every planned
    // file URL starts from it.
    EXPECT_EQ(base, plan.appBaseUrl.GetString());

    const struct {
        std::wstring name, localPath, url;
        uint64_t size;
    } expected[] = {
        // Install-type assemblies first, whatever their case; then the files.
        {L"LanternRise.exe.deploy", L"Application Files\\LanternRise_1_0_0_0\\LanternRise.exe.deploy",
         base + L"LanternRise.exe.deploy", 6144},
        {L"readme.txt.deploy", L"Application Files\\LanternRise_1_0_0_0\\readme.txt.deploy",
         base + L"readme.txt.deploy", 71},
        {L"de\\LanternRise.resources.dll.deploy",
         L"Application Files\\LanternRise_1_0_0_0\\de\\LanternRise.resources.dll.deploy",
         base + L"de/LanternRise.resources.dll.deploy", 1536},
        {L"docs/guide.txt.deploy", L"Application Files\\LanternRise_1_0_0_0\\docs\\guide.txt.deploy",
         base + L"docs/guide.txt.deploy", 0},
    };
    ASSERT_EQ(std::size(expected), static_cast<size_t>(plan.files.GetSize()));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const PlannedFile& file = plan.files[static_cast<INT_PTR>(i)];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].name, file.name.GetString());
        EXPECT_EQ(expected[i].localPath, file.localPath.GetString());
        EXPECT_EQ(expected[i].url, file.url.GetString());
        EXPECT_EQ(expected[i].size, file.announcedSize);
    }
    // The announced sizes are summed: 6144 + 71 + 1536 = 7751. The unreadable size of guide.txt
    // adds 0.
    EXPECT_EQ(6144u + 71u + 1536u, plan.announcedBytes);
    // Every folder level appears once, parents before children: the version folder's parent first,
    // then each subfolder of the files.
    EXPECT_EQ((std::vector<std::wstring>{L"Application Files", L"Application Files\\LanternRise_1_0_0_0",
                                         L"Application Files\\LanternRise_1_0_0_0\\de",
                                         L"Application Files\\LanternRise_1_0_0_0\\docs"}),
              Strings(plan.folders));
}

// Every file of the mirror is created new, so a path listed again (an assembly that is also a
// file, another case, the other separator) is fetched once, where it was first listed.
TEST_F(DeploymentPlanTest, APathListedMoreThanOnceIsPlannedOnce)
{
    DeploymentPlan plan;
    ASSERT_EQ(L"", Plan(DeploymentManifest(Dependency("v1\\app.manifest")),
                        ApplicationManifest("<dependency><dependentAssembly dependencyType=\"install\" "
                                            "codebase=\"Lantern.Core.dll\" size=\"100\" /></dependency>\n"
                                            "<file name=\"de\\a.dll\" size=\"10\" />\n"
                                            "<file name=\"LANTERN.core.dll\" size=\"1000\" />\n"
                                            "<file name=\"readme.txt\" size=\"1\" />\n"
                                            "<file name=\"DE/A.dll\" size=\"10000\" />\n"),
                        plan));
    // First listing wins. The assembly Lantern.Core.dll (100) is kept over the file
    // LANTERN.core.dll (1000), and de\a.dll (10) over DE/A.dll (10000). So announcedBytes is 100 +
    // 10 + 1 = 111.
    std::vector<std::wstring> names;
    for (INT_PTR i = 0; i < plan.files.GetSize(); ++i) names.push_back(plan.files[i].name.GetString());
    EXPECT_EQ((std::vector<std::wstring>{L"Lantern.Core.dll.deploy", L"de\\a.dll.deploy", L"readme.txt.deploy"}), names);
    EXPECT_EQ(111u, plan.announcedBytes);
}

// Shows how the first dependentAssembly's codebase is split into versionFolder and file name, and
// resolved against the provider's folder rather than kDeploymentUrl.
TEST_F(DeploymentPlanTest, WhereTheApplicationManifestLies)
{
    const struct {
        std::string deployment;
        std::wstring versionFolder, appManifestUrl, appManifestName;
    } cases[] = {
        // Beside the deployment manifest: no folder at all.
        {DeploymentManifest(Dependency("LanternRise.exe.manifest")), L"",
         L"http://download.kelvara.example/software/lantern-rise/clickonce/LanternRise.exe.manifest",
         L"LanternRise.exe.manifest"},
        // A doubled backslash makes no empty folder.
        {DeploymentManifest(Dependency("v1\\\\app.manifest")), L"v1\\",
         L"http://download.kelvara.example/software/lantern-rise/clickonce/v1//app.manifest", L"app.manifest"},
        // Only the first dependentAssembly and the first deploymentProvider count.
        {DeploymentManifest(Dependency("first\\a.manifest") + Dependency("second\\b.manifest"),
                            "<deploymentProvider codebase=\"http://mirror.example/pub/x.application\"/>"
                            "<deploymentProvider codebase=\"http://other.example/y.application\"/>"),
         L"first\\", L"http://mirror.example/pub/first/a.manifest", L"a.manifest"},
    };
    // The application manifest text is "", so only the deployment manifest is read in each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appManifestUrl);
        DeploymentPlan plan;
        ASSERT_EQ(L"", Plan(c.deployment, "", plan));
        EXPECT_EQ(c.versionFolder, plan.versionFolder.GetString());
        EXPECT_EQ(c.appManifestUrl, plan.appManifestUrl.GetString());
        EXPECT_EQ(c.appManifestName, plan.appManifestName.GetString());
    }
}

// Builds a hash element with any transforms, then DigestMethod and DigestValue under the dsig
// prefix. The caller must declare that prefix on the enclosing element.
std::string Hash(const std::string& method, const std::string& value, const std::string& transforms = "")
{
    return "<hash>" + transforms + "<dsig:DigestMethod Algorithm=\"" + method + "\" /><dsig:DigestValue>" + value +
           "</dsig:DigestValue></hash>";
}

// The hashes that a manifest gives are checked when they are read for certain: SHA-1 or
// SHA-256 of the file as it is, in base64. Anything else is left to the ClickOnce engine.
TEST_F(DeploymentPlanTest, AFileIsCheckedOnlyAgainstAHashItCanBeSureOf)
{
    const std::string sha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
    const std::string sha256 = "http://www.w3.org/2000/09/xmldsig#sha256";
    // SHA-1 and SHA-256 of "hello".
    const std::string sha1Value = "qvTGHdzF6KLavt4PO0gs2a6pQ00=";
    const std::string sha256Value = "LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=";
    // The identity transform is the only transform that still lets the hash be used.
    const std::string identity = "<dsig:Transforms><dsig:Transform "
                                 "Algorithm=\"urn:schemas-microsoft-com:HashTransforms.Identity\" /></dsig:Transforms>";
    // A value is used only if it decodes as base64 to the length its method gives, so a SHA-1
    // value under SHA-256 is refused. Line breaks and blanks inside the value are tolerated, but
    // "!" or "=" in mid-value is not. The signature namespace is matched by its URI, whatever the
    // prefix. Unprefixed elements fall in the default asm.v2 namespace and are ignored.
    const struct {
        const char* what;
        std::string hash;
        bool checked;
        DigestAlgorithm algorithm;
    } cases[] = {
        {"SHA-256 with the identity transform", Hash(sha256, sha256Value, identity), true, DigestAlgorithm::Sha256},
        {"SHA-1 without transforms", Hash(sha1, sha1Value), true, DigestAlgorithm::Sha1},
        {"SHA-256 named by XML Encryption", Hash("http://www.w3.org/2001/04/xmlenc#sha256", sha256Value), true,
         DigestAlgorithm::Sha256},
        {"base64 broken over lines", Hash(sha1, "\n  qvTGHdzF6KLavt4P\n  O0gs2a6pQ00=\n"), true, DigestAlgorithm::Sha1},
        {"another prefix for the signature namespace",
         "<hash><s:DigestMethod xmlns:s=\"http://www.w3.org/2000/09/xmldsig#\" Algorithm=\"" + sha1 +
             "\" /><s:DigestValue xmlns:s=\"http://www.w3.org/2000/09/xmldsig#\">" + sha1Value + "</s:DigestValue></hash>",
         true, DigestAlgorithm::Sha1},
        {"no hash", "", false, DigestAlgorithm::Sha256},
        {"another transform",
         Hash(sha256, sha256Value,
              "<dsig:Transforms><dsig:Transform Algorithm=\"urn:schemas-microsoft-com:HashTransforms.ManifestInvariant\" />"
              "</dsig:Transforms>"),
         false, DigestAlgorithm::Sha256},
        {"another digest method", Hash("http://www.w3.org/2001/04/xmldsig-more#md5", "XUFAKrxLKna5cZ2REBfFkg=="), false,
         DigestAlgorithm::Sha256},
        {"a SHA-1 value under SHA-256", Hash(sha256, sha1Value), false, DigestAlgorithm::Sha256},
        {"not base64", Hash(sha1, "qvTGHdzF6KLavt4PO0gs2a6pQ0!="), false, DigestAlgorithm::Sha256},
        {"padding in the middle", Hash(sha1, "qvTG=dzF6KLavt4PO0gs2a6pQ00="), false, DigestAlgorithm::Sha256},
        {"no value", Hash(sha1, ""), false, DigestAlgorithm::Sha256},
        {"without the signature namespace",
         "<hash><DigestMethod Algorithm=\"" + sha1 + "\" /><DigestValue>" + sha1Value + "</DigestValue></hash>", false,
         DigestAlgorithm::Sha256},
    };
    // Declares the dsig prefix on each element that carries a hash, since neither manifest root
    // declares it.
    const std::string signature = " xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\"";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeploymentPlan plan;
        // The same hash goes in three places: the application manifest's entry in the deployment
        // manifest, a listed file, and an install assembly. All three must reach the same verdict.
        ASSERT_EQ(L"", Plan(DeploymentManifest("<dependentAssembly dependencyType=\"install\" codebase=\"v1\\app.manifest\" "
                                               "size=\"9\"" + signature + ">" + c.hash + "</dependentAssembly>"),
                            ApplicationManifest("<file name=\"a.txt\" size=\"5\"" + signature + ">" + c.hash + "</file>\n"
                                                "<dependency><dependentAssembly dependencyType=\"install\" codebase=\"b.dll\" "
                                                "size=\"5\"" + signature + ">" + c.hash + "</dependentAssembly></dependency>\n"),
                            plan));
        ASSERT_EQ(2, plan.files.GetSize());
        // The application manifest's digest is checked along with both planned files, a.txt and
        // b.dll.
        for (const FileDigest* digest : {&plan.appManifestDigest, &plan.files[0].digest, &plan.files[1].digest}) {
            EXPECT_EQ(c.checked, digest->IsSet());
            // For unchecked cases, the algorithm column is not looked at.
            if (!c.checked) continue;
            EXPECT_EQ(c.algorithm, digest->algorithm);
            const bool isSha1 = c.algorithm == DigestAlgorithm::Sha1;
            // SHA-1 digests are 20 bytes and SHA-256 digests are 32, so a wrong length shows a
            // wrong decode.
            ASSERT_EQ(isSha1 ? 20u : 32u, digest->value.size());
            EXPECT_EQ(isSha1 ? 0xAA : 0x2C, digest->value.front());   // aaf4...434d, 2cf2...9824
            EXPECT_EQ(isSha1 ? 0x4D : 0x24, digest->value.back());
        }
    }
}

// Paths that climb out with "..", name a drive, or start with a slash end the plan with the unsafe
// message and the path exactly as written. Missing nodes or attributes give their own messages. A
// deploymentProvider written with the asmv2 prefix is not found, although that prefix maps to the
// same namespace as the default.
TEST_F(DeploymentPlanTest, ManifestsThatCannotBeMirroredSafelyAreRefused)
{
    const std::wstring unsafe =
        L"Can not install Kelvara Lantern Rise, because its manifest names an unsafe path. Contact support. Path: ";
    const std::string goodDeployment = DeploymentManifest(Dependency("v1\\app.manifest"));
    const struct {
        const char* what;
        std::string deployment, application;
        std::wstring message;
    } cases[] = {
        {"no deploymentProvider", DeploymentManifest(Dependency("a.manifest"), ""), "",
         L"Can not find deployment provider node in manifest."},
        {"a prefixed deploymentProvider",
         DeploymentManifest(Dependency("a.manifest"), "<asmv2:deploymentProvider codebase=\"http://x/y\"/>"), "",
         L"Can not find deployment provider node in manifest."},
        {"a provider codebase without a slash",
         DeploymentManifest(Dependency("a.manifest"), "<deploymentProvider codebase=\"x.application\"/>"), "",
         L"Invalid application codebase."},
        {"no dependentAssembly", DeploymentManifest(""), "", L"Can not find executable file node in manifest."},
        {"a dependentAssembly without codebase", DeploymentManifest("<dependentAssembly/>"), "",
         L"Can not get XML attribute value."},
        {"an application manifest outside", DeploymentManifest(Dependency("..\\..\\evil.manifest")), "",
         unsafe + L"..\\..\\evil.manifest"},
        {"an application manifest on a drive", DeploymentManifest(Dependency("C:\\evil.manifest")), "",
         unsafe + L"C:\\evil.manifest"},
        {"a listed file outside", goodDeployment, ApplicationManifest("<file name=\"a\\..\\..\\x.dll\" size=\"1\"/>"),
         unsafe + L"a\\..\\..\\x.dll"},
        {"a listed file with a leading slash", goodDeployment, ApplicationManifest("<file name=\"/x.dll\" size=\"1\"/>"),
         unsafe + L"/x.dll"},
        {"an assembly without dependencyType", goodDeployment,
         ApplicationManifest("<dependency><dependentAssembly codebase=\"x.dll\" size=\"1\"/></dependency>"),
         L"Can not get XML attribute value."},
        {"a file without size", goodDeployment, ApplicationManifest("<file name=\"x.dll\"/>"),
         L"Can not get XML attribute value."},
    };
    for (const auto& c : cases) {
        DeploymentPlan plan;
        EXPECT_EQ(c.message, Plan(c.deployment, c.application, plan)) << c.what;
    }

    DeploymentPlan plan;
    // Cutting the text to 120 characters leaves unclosed XML. Only the message's fixed start is
    // compared, and the text after it is not checked.
    const std::wstring broken = Plan(DeploymentManifest(Dependency("a.manifest")).substr(0, 120), "", plan);
    EXPECT_EQ(0u, broken.find(L"Can not parse application manifest XML file. ")) << broken;
    // An unclosed root gives the application manifest's parse message instead of the deployment
    // manifest's.
    const std::wstring brokenApplication = Plan(goodDeployment, "<assembly>", plan);
    EXPECT_EQ(0u, brokenApplication.find(L"Can not parse executable file manifest XML. ")) << brokenApplication;
}

}  // namespace
