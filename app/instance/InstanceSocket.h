#pragma once
// Where the single-instance socket of the current user lives.
//
// The name must be reachable by this user only: another local user who could create it first
// would receive our sign-in code and state, or could talk to our running instance.
// Linux (InstanceSocket_linux.cpp): a socket file in $XDG_RUNTIME_DIR when that is an absolute
// folder of ours that nobody else may enter; otherwise in "<temp folder>/coffrel-<uid>", made
// with mode 0700 when missing and refused when it is a symbolic link, is not ours or lets
// others in.
// Threading: any thread; reads the environment and the file system only.

#include <QString>

struct InstanceSocketLocation {
    QString path;   // full path of the socket file; empty when no safe folder exists
    QString error;  // why there is none; empty when path is set
};

// The socket file for `serverName` (a plain file name), creating the fallback folder when
// needed.
InstanceSocketLocation instanceSocketLocation(const QString& serverName);
