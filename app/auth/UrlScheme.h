#pragma once
// Registration of the URL scheme "marrow" for the current user, so that the browser hands the
// single-sign-on result to this program.
//
// Linux (UrlScheme_linux.cpp): the desktop entry "coffrel-marrow.desktop" in
// $XDG_DATA_HOME/applications (default ~/.local/share/applications) with
// MimeType=x-scheme-handler/marrow; and Exec="<program path>" %u, made the default handler of
// the scheme with `xdg-mime default` when that tool is installed. An entry whose command
// already contains the program's path is left untouched; any other (another copy of the
// program, or none) is written anew.
// Threading: GUI thread. `xdg-mime` runs as a child process in the background; its outcome is
// only logged. Errors are logged and never stop start-up.

#include <QString>

enum class UrlSchemeRegistration {
    Unchanged,  // the entry already starts this program
    Written,    // the entry was (re)written; `xdg-mime default` was started when present
    Failed,     // the entry could not be written
};

// Registers the running executable (QCoreApplication::applicationFilePath()).
UrlSchemeRegistration registerUrlScheme();
// Registers `programPath` (an absolute path).
UrlSchemeRegistration registerUrlScheme(const QString& programPath);

// File name of the desktop entry.
inline constexpr char kUrlSchemeDesktopEntry[] = "coffrel-marrow.desktop";
