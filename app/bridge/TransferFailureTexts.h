#pragma once
// The console's words for the transfer library's failure texts. The library reports a failure as
// one Chinese user text, some of them followed by ": " and a detail of their own (a file's error,
// a path, a network error); those texts stay as they are in the library and in the log.
// FileTransferBridge shows the user instead the catalogue entry of this table in the console's
// language (context "FileTransferBridge"), with the detail kept as it came. A text the table
// does not know (the service's or the peer's own words, a data channel's error) is shown as it
// is.
//
// Threading: any thread; a text follows the translators installed when it is made.
// Errors: none; every text gives a text.

#include <QString>
#include <span>

// One failure text of the library.
struct TransferFailureEntry {
    // The library's text (UTF-8), as a string literal of the library begins.
    const char* libraryText;
    // The English entry for exactly libraryText; nullptr when the library always adds a detail.
    const char* text;
    // The English entry, "%1" standing for the detail, for libraryText followed by ": " and a
    // detail; nullptr when the library never adds one.
    const char* textWithDetail;
};

// The library's text for a transfer that FileTransfer::Cancel ended: only the console cancels
// (the send dialog's Cancel or its closing, a sign-out, the console's end), so a transfer that
// ends with it was stopped on the user's behalf and has not failed.
inline constexpr char kTransferCancelledText[] = "传输已取消";

// The translation context of the entries.
inline constexpr char kTransferFailureContext[] = "FileTransferBridge";

// Every failure text the library reports, each once.
std::span<const TransferFailureEntry> transferFailureTable();

// The text to show for the library's failure text `libraryText`: its entry translated, the
// detail put in place of "%1"; `libraryText` unchanged when no entry matches.
QString transferFailureText(const QString& libraryText);

// Why a send could not be started, in plain words in the console's language, for the failure
// text `libraryText` of a send that ended before it had a pickup code: the room service did not
// answer in time, could not be reached or answered with an error, or issued no code (any text
// the table does not know is the service's own refusal); the send was cancelled.
QString transferNotStartedReason(const QString& libraryText);
