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

const wchar_t kDeploymentUrl[] = L"http://download.kelvara.example/software/lantern-rise/clickonce/KelvaraLanternRise.application";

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

std::string Dependency(const std::string& codebase)
{
    return "<dependentAssembly dependencyType=\"install\" codebase=\"" + codebase + "\" size=\"1920\" />";
}

std::string ApplicationManifest(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\" xmlns=\"urn:schemas-microsoft-com:asm.v2\">\n" +
           body + "</asmv1:assembly>\n";
}

class DeploymentPlanTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { ::CoUninitialize(); }

    static CByteArray Bytes(const std::string& content)
    {
        CByteArray bytes;
        CopyToByteArray(content, bytes);
        return bytes;
    }

    // Plans from the two manifests' texts; the message of the failure, or "".
    std::wstring Plan(const std::string& deployment, const std::string& application, DeploymentPlan& plan)
    {
        return FailureMessage([&] {
            StartDeploymentPlan(kDeploymentUrl, plan);
            PlanFromDeploymentManifest(Bytes(deployment), plan);
            if (!application.empty()) PlanFromApplicationManifest(Bytes(application), plan);
        });
    }
};

std::vector<std::wstring> Strings(const CStringArray& array)
{
    std::vector<std::wstring> strings;
    for (INT_PTR i = 0; i < array.GetSize(); ++i) strings.push_back(array[i].GetString());
    return strings;
}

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
    EXPECT_EQ(L"Application Files\\LanternRise_1_0_0_0\\", plan.versionFolder);
    EXPECT_EQ(L"http://download.kelvara.example/software/lantern-rise/clickonce/Application Files/"
              L"LanternRise_1_0_0_0/LanternRise.exe.manifest",
              plan.appManifestUrl);
    EXPECT_EQ(L"LanternRise.exe.manifest", plan.appManifestName);
    const std::wstring base =
        L"http://download.kelvara.example/software/lantern-rise/clickonce/Application Files/LanternRise_1_0_0_0/";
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
    EXPECT_EQ(6144u + 71u + 1536u, plan.announcedBytes);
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
    std::vector<std::wstring> names;
    for (INT_PTR i = 0; i < plan.files.GetSize(); ++i) names.push_back(plan.files[i].name.GetString());
    EXPECT_EQ((std::vector<std::wstring>{L"Lantern.Core.dll.deploy", L"de\\a.dll.deploy", L"readme.txt.deploy"}), names);
    EXPECT_EQ(111u, plan.announcedBytes);
}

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appManifestUrl);
        DeploymentPlan plan;
        ASSERT_EQ(L"", Plan(c.deployment, "", plan));
        EXPECT_EQ(c.versionFolder, plan.versionFolder.GetString());
        EXPECT_EQ(c.appManifestUrl, plan.appManifestUrl.GetString());
        EXPECT_EQ(c.appManifestName, plan.appManifestName.GetString());
    }
}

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
    const std::wstring broken = Plan(DeploymentManifest(Dependency("a.manifest")).substr(0, 120), "", plan);
    EXPECT_EQ(0u, broken.find(L"Can not parse application manifest XML file. ")) << broken;
    const std::wstring brokenApplication = Plan(goodDeployment, "<assembly>", plan);
    EXPECT_EQ(0u, brokenApplication.find(L"Can not parse executable file manifest XML. ")) << brokenApplication;
}

}  // namespace
