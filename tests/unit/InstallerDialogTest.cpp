// The dialog and its worker for real (a window on the test display), with the operating
// system's answers from the fake platform. A worker that cannot start COM fails at once and
// shows its failure box through the platform: while that box is "up" the dialog is live, and
// the tests act on it from the worker's thread, as the stages do.
#include "app/DialogUi.h"
#include "workflow/ProgressReporters.h"

#include "support/CurrentThread.h"
#include "support/FakePlatform.h"
#include "support/RecordingTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

class InstallerDialogTest : public ::testing::Test {
protected:
    InstallerDialogTest() { platform.comResult = S_FALSE; }

    // Runs the dialog; whileLive runs on the worker's thread while its failure box is up.
    // Returns once the dialog has ended and the worker thread too, so that nothing of this
    // run is left to meet the next test.
    INT_PTR RunDialog(const std::function<void()>& whileLive)
    {
        std::atomic<HANDLE> worker{nullptr};
        platform.onMessageBox = [&](const FakePlatform::MessageBoxCall&) {
            worker = DuplicateCurrentThreadHandle();
            whileLive();
        };
        const INT_PTR result = dialog.DoModal();
        for (int waited = 0; !worker && waited < 10000; waited += 10) ::Sleep(10);
        EXPECT_NE(nullptr, worker.load()) << "the worker never showed its box";
        if (HANDLE thread = worker.load()) {
            EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread, 10000)) << "the worker did not end";
            ::CloseHandle(thread);
        }
        platform.onMessageBox = nullptr;
        return result;
    }

    FakePlatform platform;
    ScopedFakePlatform scoped{platform};
    RecordingDialog dialog;
};

TEST_F(InstallerDialogTest, AFailureIsShownThenReportedThenEndsTheDialog)
{
    size_t boxesBeforeEvent = 0;
    dialog.Tracker().onEvent = [&](const RecordingTracker::Event&) { boxesBeforeEvent = platform.MessageBoxes().size(); };
    HWND liveWindow = nullptr;

    EXPECT_EQ(IDCANCEL, RunDialog([&] { liveWindow = dialog.m_hWnd; }));

    const auto boxes = platform.MessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Can not initialize COM.", boxes[0].text);
    EXPECT_EQ(L"fetchwright_tests", boxes[0].caption);   // the executable's name
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION), boxes[0].type);
    ASSERT_NE(nullptr, liveWindow);
    EXPECT_EQ(liveWindow, boxes[0].owner);
    const std::vector<RecordingTracker::Event> expected{{L"Exception", L"Can not initialize COM."}};
    EXPECT_EQ(expected, dialog.Tracker().Events());
    EXPECT_EQ(1u, boxesBeforeEvent);
    // COM answered S_FALSE, so it was started and must be stopped again.
    EXPECT_EQ(1, platform.ComUninitializations());
}

TEST_F(InstallerDialogTest, ReportersMoveTheRealBarsWithinTheirRange)
{
    int installBar = -1, downloadBar = -1, appBar = -1;
    RunDialog([&] {
        CDialogUi ui(&dialog);
        ui.StartProgress(DialogControl::PrereqInstallProgress, 0);
        PrereqInstallProgressContext install{3, 2, &ui};
        PrereqInstallProgress(100, &install);   // 67 + 34: the bar shows its end
        installBar = dialog.m_ctlPrereqInstallProgress.GetPos();

        ui.StartProgress(DialogControl::PrereqDownloadProgress, 0);
        PrereqDownloadProgressContext download{&ui, 2, 0};
        PrereqDownloadProgressAdapter(1000, 500, &download);
        downloadBar = dialog.m_ctlPrereqDownloadProgress.GetPos();

        ui.StartProgress(DialogControl::AppDownloadProgress, 0);
        AppDownloadProgressContext app{1000, 100, &ui};
        AppDownloadProgressAdapter(12345, 5000, &app);   // a file larger than its manifest said
        appBar = dialog.m_ctlAppDownloadProgress.GetPos();
    });
    EXPECT_EQ(100, installBar);
    EXPECT_EQ(25, downloadBar);
    EXPECT_EQ(100, appBar);
}

TEST_F(InstallerDialogTest, NothingOfTheWorkerReachesTheDialogAfterCancel)
{
    HWND before = nullptr, after = reinterpret_cast<HWND>(1);
    const INT_PTR result = RunDialog([&] {
        CDialogUi ui(&dialog);
        before = ui.GetSafeHwnd();
        ui.SendEvent(L"Before");
        // The user presses Cancel while the worker is busy.
        ::PostMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        for (int waited = 0; !ui.IsCancelled() && waited < 5000; waited += 10) ::Sleep(10);
        after = ui.GetSafeHwnd();
        ui.SendEvent(L"After");
        ui.Finish(WorkerOutcome::Succeeded);
    });

    EXPECT_EQ(IDCANCEL, result);
    EXPECT_NE(nullptr, before);
    EXPECT_EQ(nullptr, after);
    // The worker's failure, which came after the press, is neither shown nor reported.
    EXPECT_EQ((std::vector<std::wstring>{L"Before", L"User clicked Cancel"}), dialog.Tracker().Categories());
}

// The proxy's login prompt is Windows' own, owned by the dialog like a box; once the user has
// cancelled it is not shown any more.
TEST_F(InstallerDialogTest, TheProxyLoginPromptIsOwnedByTheDialogAndGoneAfterCancel)
{
    const auto request = reinterpret_cast<HINTERNET>(static_cast<INT_PTR>(0x4321));
    std::vector<bool> given;
    HWND liveWindow = nullptr;
    RunDialog([&] {
        CDialogUi ui(&dialog);
        liveWindow = dialog.m_hWnd;
        given.push_back(ui.AskForProxyLogin(request));   // the fake answers Cancel
        platform.internetErrorDialogAnswer = ERROR_INTERNET_FORCE_RETRY;
        given.push_back(ui.AskForProxyLogin(request));
        ::PostMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        for (int waited = 0; !ui.IsCancelled() && waited < 5000; waited += 10) ::Sleep(10);
        given.push_back(ui.AskForProxyLogin(request));
    });

    EXPECT_EQ((std::vector<bool>{false, true, false}), given);
    const auto prompts = platform.InternetErrorDialogs();
    ASSERT_EQ(2u, prompts.size());
    for (const auto& prompt : prompts) {
        EXPECT_EQ(liveWindow, prompt.owner);
        EXPECT_EQ(request, prompt.request);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_INCORRECT_PASSWORD), prompt.error);
        EXPECT_EQ(static_cast<DWORD>(FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA |
                                     FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS),
                  prompt.flags);
    }
}

}  // namespace
