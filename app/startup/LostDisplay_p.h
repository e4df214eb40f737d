#pragma once
// The end of the console program when the connection to its X display is lost (the server gone
// or killed). Left to themselves, Qt's check of its X connection and Xlib's I/O error handler
// each call exit(), on the GUI thread and on the render thread at once, and the process's exit
// handlers then run twice over objects the other thread still uses. Instead the first thread
// that notices logs one line, flushes and closes the crash reports within their limit and ends
// the process with _exit(1), the status Qt and Xlib give a lost display; a thread that notices
// after it waits for the process to end. No crash report comes of it.
//
// Threading: install on the GUI thread, after the application object and the message handler.
// Errors: on a platform other than xcb nothing is installed.

// Installs Xlib's I/O error handler and, in front of the current message handler, a check for
// Qt's warning about its broken X connection, the one hook Qt gives before its exit(); and
// shows the shutdown watchdog the display connection (ShutdownWatchdog_p.h).
void endOnLostDisplay();
