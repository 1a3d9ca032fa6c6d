/*
 * Computes bar positions from byte counts and percentages and sends them to the dialog through the
 * UI interface. The Position functions are pure arithmetic. The reporters read a context record,
 * and the void* adapters cast it back for callers that take a generic callback.
 */
#include "workflow/ProgressReporters.h"

#include <cmath>

int PrereqDownloadPosition(uint64_t total, uint64_t done, int count, int index)
{
    const float step = static_cast<float>(100.0 / count);
    const float received = static_cast<float>(static_cast<double>(done) * step / static_cast<double>(total));
    const float finished = static_cast<float>(step * index);
    const float value = received + finished;
    // With four prerequisites and the second (index 1) half done, step is 25, received 12.5 and
    // finished 25, so value is 37.5 and the position is 38.
    const int position = static_cast<int>(std::ceil(value));
    return position < 100 ? position : 100;
}

int AppDownloadPosition(uint64_t done, uint64_t completed, uint64_t total)
{
    // With 700 bytes completed before this file, 300 of it received and 2000 in total, the
    // position is ceil(1000 × 100 / 2000) = 50.
    const int position = static_cast<int>(std::ceil(static_cast<double>(done + completed) * 100.0 / static_cast<double>(total)));
    return position <= 100 ? position : 100;
}

int PrereqInstallPosition(int percent, int count, int index)
{
    const int finished = static_cast<int>(std::ceil(index * 100.0 / count));
    // With three prerequisites and the second at 50 percent, finished is ceil(33.3) = 34 and
    // current is ceil(16.7) = 17, giving 51.
    const int current = static_cast<int>(std::ceil(static_cast<float>(percent / static_cast<double>(count))));
    return finished + current;
}

void PrereqDownloadProgress(uint64_t total, uint64_t done, PrereqDownloadProgressContext* context)
{
    const int position = PrereqDownloadPosition(total, done, context->nCount, context->nIndex);
    // The first call always passes this test, since nShown starts at -1.
    if (position <= context->nShown) return;
    context->nShown = position;
    context->pUi->SetProgress(DialogControl::PrereqDownloadProgress, position);
}

void AppDownloadProgress(uint64_t done, AppDownloadProgressContext* context)
{
    context->pUi->SetProgress(DialogControl::AppDownloadProgress,
                              AppDownloadPosition(done, context->nCompletedBytes, context->nTotalBytes));
}

void PrereqInstallProgress(int percent, void* context)
{
    auto* install = static_cast<PrereqInstallProgressContext*>(context);
    install->pUi->SetProgress(DialogControl::PrereqInstallProgress,
                              PrereqInstallPosition(percent, install->nCount, install->nIndex));
}

void PrereqDownloadProgressAdapter(uint64_t total, uint64_t done, void* context)
{
    PrereqDownloadProgress(total, done, static_cast<PrereqDownloadProgressContext*>(context));
}

void AppDownloadProgressAdapter(uint64_t, uint64_t done, void* context)
{
    AppDownloadProgress(done, static_cast<AppDownloadProgressContext*>(context));
}
