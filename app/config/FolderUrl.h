#pragma once
// The local folder behind a folder URL that a file chooser returns ("file:///home/u/my%20cache"
// → "/home/u/my cache"), by QUrl's local-file rules: percent escapes are decoded ("%20", "%23"
// for "#", UTF-8 escapes for non-ASCII names), the leading "/" of an absolute path is kept, and
// on Windows "file:///C:/x" becomes "C:/x" and "file://host/share" the UNC path "//host/share";
// elsewhere only the host "localhost" (this machine) is accepted.
//
// Threading: pure function, callable from any thread. Errors: an empty text for anything that is
// not a local file URL naming an absolute path (an empty URL, another scheme, a relative path,
// another machine), so that a caller never acts on a folder relative to the working directory
// or on one that the URL did not name.

#include <QString>
#include <QUrl>

QString localFolderFromUrl(const QUrl& folderUrl);
