// Application files over several connections at once. Each file is streamed to its path as it
// arrives (a cut transfer continued where it stopped), checked against its manifest's digest
// when it has one, and keeps its own retry schedule; what the user sees stays as with one file
// after another: one Retry/Cancel box at a time, and the first file given up ends the batch.
#pragma once

#include "framework/Array.h"
#include "framework/Internet.h"
#include "framework/String.h"
#include "services/CryptHash.h"
#include "services/HttpDownload.h"
#include "services/OwnerWindow.h"
#include "services/PrivateFolder.h"

#include <cstdint>

// At most this many requests are under way at once.
constexpr int kParallelDownloads = 6;

struct FileToDownload {
    CString url;
    CString path;        // relative to the folder the batch writes into
    FileDigest digest;   // what the file must hash to; unset: not checked
};

// Bytes received so far across the batch (finished files and current attempts), and the
// caller's value; called from the download threads.
using BatchProgressCallback = void (*)(uint64_t received, void* param);

struct BatchOutcome {
    bool complete = false;   // every file arrived
    INT_PTR givenUp = -1;    // the first file, in list order, whose download the user gave up
    DownloadFailure givenUpFailure;   // why its last attempt failed
};

// Downloads the files into new files of the folder (whose folders it has made), up to
// kParallelDownloads at once and in list order, each on the download schedule; a file that
// does not match its digest is a failed attempt, and the next one fetches it whole. After the user
// gives up on a file, or after Cancel, no new request starts and those under way stop; files
// that did not arrive are removed (not after Cancel: then nothing more is touched). A file
// that cannot be written stops the batch and its CFileException is thrown here.
BatchOutcome DownloadFilesSideBySide(CInternetSession& session, CPrivateFolder& folder,
                                     const CArray<FileToDownload>& files, IOwnerWindow& owner,
                                     BatchProgressCallback progress, void* param);
