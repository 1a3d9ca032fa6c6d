"""The files of a folder as they are at one moment, to tell afterwards what a run wrote: every
file by its size and modification time (any write changes it), every folder by its name."""

import fnmatch
import os
from typing import Dict, Iterable, List, Optional, Tuple

FileState = Optional[Tuple[int, int]]  # (size, mtime_ns) of a file; None for a folder

# Under a prefix's drive_c: written by Wine's WinINet (its cache and cookies) for any program
# that makes requests, whatever the program does.
WININET_FOLDERS = ("users/*/AppData/Local/Microsoft/Windows/INetCache",
                   "users/*/AppData/Local/Microsoft/Windows/INetCookies")


def folder_state(folder: str) -> Dict[str, FileState]:
    """{path relative to folder, with slashes: state} of everything below folder."""
    state: Dict[str, FileState] = {}
    for directory, folders, names in os.walk(folder):
        for name in folders:
            state[_relative(folder, directory, name)] = None
        for name in names:
            info = os.lstat(os.path.join(directory, name))
            state[_relative(folder, directory, name)] = (info.st_size, info.st_mtime_ns)
    return state


def changed_paths(before: Dict[str, FileState], after: Dict[str, FileState]) -> List[str]:
    """The paths that appeared, went or changed (a folder changes only by what it holds)."""
    return sorted(path for path in set(before) | set(after)
                  if path not in before or path not in after or before[path] != after[path])


def outside(paths: Iterable[str], *folders: str) -> List[str]:
    """The paths that are none of these folders (glob patterns) and lie in none of them."""
    return [path for path in paths
            if not any(fnmatch.fnmatchcase(path, folder) or fnmatch.fnmatchcase(path, folder + "/*")
                       for folder in folders)]


def _relative(folder: str, directory: str, name: str) -> str:
    return os.path.relpath(os.path.join(directory, name), folder).replace(os.sep, "/")
