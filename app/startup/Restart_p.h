#pragma once
// The start of the program's own executable after a server switch, as a process that owes the
// console nothing.
//
// The new process gets a session of its own (a Ctrl+C meant for the old console's terminal does
// not reach it), the signal dispositions and mask a program starts with, the environment and the
// working folder of this process, and no descriptor but standard input, output and error. The
// console holds many descriptors that are not marked close-on-exec (the web engine's resource
// files, its profile's storage with its lock files, the sockets to its helper processes); one
// inherited would keep the old profile locked and those helpers alive for as long as the new
// console runs, since they end when their end of the socket closes.
//
// Threading: any thread; the process is started by posix_spawn, which is safe in a process with
// threads. Errors: the error number why the process could not be started (for strerror), 0 when
// it was started.

#include <QString>
#include <QStringList>

[[nodiscard]] int startDetachedWithoutDescriptors(const QString& program,
                                                  const QStringList& arguments);
