// Path helpers of the encryption dialogs: the name and the folder of a chosen path, the local
// path behind a chooser's file URL, and the text of a failed encryption.
//
// Stateless plain functions; a missing argument counts as an empty text. Nothing here throws on
// odd input or keeps state between calls.
.pragma library
.import Coffrel.Dialogs 1.0 as Dialogs

function asText(value) {
    return value === undefined || value === null ? "" : String(value)
}

// The part after the last "/" or "\"; empty for an empty path.
function getFileName(path) {
    const text = asText(path)
    const cut = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"))
    return text.substring(cut + 1)
}

// The path with every "\" made "/" and its last part removed: "/" for a name right under the
// root, empty for an empty path or a bare name.
function getFileDir(path) {
    const text = asText(path).replace(/\\/g, "/")
    const cut = text.lastIndexOf("/")
    if (cut < 0)
        return ""
    return cut === 0 ? "/" : text.substring(0, cut)
}

// The local path behind a chooser's "file:" address, by QUrl's local-file rules (escapes
// decoded, the leading "/" kept; see LocalPaths): empty when the address names no absolute
// local path (a relative path, another machine). A text that is not a "file:" address (a plain
// path, "") is returned unchanged.
function urlToLocalPath(url) {
    const text = asText(url)
    if (!/^file:/i.test(text))
        return text
    return Dialogs.LocalPaths.fromUrl(text)
}

// The "file:" address of an absolute local path (see LocalPaths); empty for an empty or relative
// path.
function localPathToUrl(path) {
    const text = asText(path)
    return text === "" ? "" : Dialogs.LocalPaths.toUrl(text)
}

// What a failed encryption shows: resolver(notification, fallback) when that gives a text that
// is not blank, else the fallback.
function formatEncryptFailure(notification, fallback, resolver) {
    const resolved = typeof resolver === "function" ? asText(resolver(notification, fallback)) : ""
    return resolved.trim() !== "" ? resolved : asText(fallback)
}
