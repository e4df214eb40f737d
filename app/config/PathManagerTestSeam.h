#pragma once
// Test-only seam: replaces how PathManager opens a folder in the desktop's file browser
// (by default DesktopLinks::openFolder). The program never includes this header.
// Threading: GUI thread, like PathManager.

#include <QUrl>
#include <functional>

// Called with QUrl::fromLocalFile of the folder; returns whether the desktop opened it.
using FolderOpener = std::function<bool(const QUrl&)>;

// Installs `opener` (an empty function restores the desktop) and returns the previous one.
FolderOpener setFolderOpenerForTesting(FolderOpener opener);
