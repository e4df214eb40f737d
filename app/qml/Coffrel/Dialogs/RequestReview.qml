import QtQml
import Coffrel.Theme 1.0 as Theme

// What a request dialog's approval waits for: the person has had the values in view for a
// moment, and has looked at every change the request brought while the dialog was open.
//
// A dialog describes what it shows as `values`: {fields: [{label, value}], files: [{key, coded,
// name, hash}]}, each value as drawn (a file's key is its code, or when it has none (`coded`
// false) its name, and a codeless file that is the only one gone and the only one come counts as
// renamed). Its fields are read from the items that draw them (shownFields), so that what is
// drawn and what is compared are one list. The page
// calls begin(values) when it opens the dialog afresh and follow(values) after it filled the open
// dialog again. The values the person has looked at (`lookedAt`) are those of the opening, and
// each time a change is acknowledged the values shown then. Against them:
// - `changeLines` names each change, one line each: a field with its old and new value, a file
//   added or removed with its name and hash, a file changed with what changed (its name, its
//   hash or both); `fileMarks` tells the rows added or changed by key, `markedKeys` the same
//   keys in the list's order;
// - `changed` holds while there is any; `acknowledged` once the person has stepped through the
//   notice's control: each of its clicks first brings the next marked row into view
//   (showRow(key)), the last one acknowledges.
// A decision sent from the dialog keeps it open and `deciding` until its outcome is known
// (decisionSent, then decisionFailed or the page's close on success): it takes no decision and
// no close meanwhile, so that no click after the decision falls on what lies behind it. A failed
// decision is said in the notice: `refusal`, the reason the core gave, when the request came
// back with a value the dialog shows changed; `failure` when it came back as shown (a service
// that failed, a value missing), both until the next decision or opening.
// An approval is `ready` only while `armed`, not deciding and not waiting for an acknowledgement.
// Arming takes `armingTime` milliseconds and starts again whenever the dialog opens, the values
// it shows change, a change is acknowledged or a decision failed, so that no click aimed at what
// was there before acts. The notice's control is armed the same way (`stepArmed`): it takes no
// click within the arming time after a change arrives or after each of its steps (its text
// changes with each), so that a click on its way as the change came acknowledges nothing.
QtObject {
    id: review

    // Milliseconds after an opening, a change or an acknowledgement before an approval acts.
    property int armingTime: 1000
    property bool armed: false
    property var lookedAt: null
    property var shownNow: null
    property var changeLines: []
    property var fileMarks: ({})
    property var markedKeys: []
    // How many of the marked rows the notice's control has brought into view since the change.
    property int rowsShown: 0
    property bool changed: false
    property bool acknowledged: false
    property bool stepArmed: false
    property bool deciding: false
    property string refusal: ""
    readonly property string refusalText: refusal === ""
                                          ? "" : _fill(qsTr("Your decision was refused: %1"),
                                                       [refusal])
    property string failure: ""
    readonly property string failureText: failure === ""
                                          ? "" : _fill(qsTr("Your decision did not go through: %1"),
                                                       [failure])
    readonly property bool awaitingAcknowledgement: changed && !acknowledged
    readonly property bool ready: armed && !deciding && !awaitingAcknowledgement

    // The dialog brings the row of `key` into view.
    signal showRow(string key)
    // The notice has something new: the values shown changed from those looked at, or a decision
    // failed. The dialog brings its notice into view.
    signal changeArrived

    property Timer _timer: Timer {
        interval: Math.max(1, review.armingTime)
        onTriggered: review.armed = true
    }

    property Timer _stepTimer: Timer {
        interval: Math.max(1, review.armingTime)
        onTriggered: review.stepArmed = true
    }

    // Starts the arming time again; none at all when it is 0 or less.
    function arm() {
        _timer.stop()
        armed = armingTime <= 0
        if (!armed)
            _timer.start()
    }

    // The same for the notice's control.
    function armStep() {
        _stepTimer.stop()
        stepArmed = armingTime <= 0
        if (!stepArmed)
            _stepTimer.start()
    }

    function begin(values) {
        lookedAt = values
        shownNow = values
        deciding = false
        refusal = ""
        failure = ""
        changeLines = []
        fileMarks = {}
        markedKeys = []
        rowsShown = 0
        changed = false
        acknowledged = false
        arm()
    }

    // Whether the values shown differ from those looked at (and so wait for an acknowledgement).
    function follow(values) {
        if (JSON.stringify(values) === JSON.stringify(shownNow))
            return changed && !acknowledged
        shownNow = values
        const found = describe(lookedAt, values)
        changeLines = found.lines
        fileMarks = found.marks
        markedKeys = found.markedKeys
        rowsShown = 0
        changed = found.lines.length > 0
        acknowledged = false
        arm()
        if (changed) {
            armStep()
            changeArrived()
        }
        return changed
    }

    // After a decision button of `dialog`: it closes, unless a decision went out from it and waits
    // for its outcome, or failed at once and its notice says so.
    function closeAfterDecision(dialog) {
        if (!deciding && failure === "")
            dialog.close()
    }

    // A decision went out from the dialog: it waits for the outcome.
    function decisionSent() {
        deciding = true
        refusal = ""
        failure = ""
    }

    // The decision sent (or tried) failed with `message`: refused for a change of what the dialog
    // shows (`refused`), or failed otherwise. The dialog takes decisions again, once armed.
    function decisionFailed(message, refused) {
        deciding = false
        refusal = refused ? String(message) : ""
        failure = refused ? "" : String(message)
        arm()
        changeArrived()
    }

    // The notice's control: the next marked row into view, or, once all were, the acknowledgement.
    // Nothing within its arming time.
    function step() {
        if (!awaitingAcknowledgement || !stepArmed)
            return
        if (rowsShown < markedKeys.length) {
            const key = markedKeys[rowsShown]
            rowsShown += 1
            armStep()
            showRow(key)
            return
        }
        acknowledged = true
        lookedAt = shownNow
        arm()
    }

    // The text of the notice's control.
    readonly property string stepText: rowsShown < markedKeys.length
                                       ? _fill(qsTr("Show changed file %1 of %2"),
                                               [rowsShown + 1, markedKeys.length])
                                       : qsTr("I have looked at the changes")

    // Scrolls `flick` (a dialog's content) so that `target`, inside it, is in view whole when it
    // fits, its top otherwise.
    function bringIntoView(flick, target) {
        if (!flick || !target)
            return
        const top = target.mapToItem(flick.contentItem, 0, 0).y
        const highest = flick.originY + Math.max(0, flick.contentHeight - flick.height)
        if (top < flick.contentY || target.height > flick.height)
            flick.contentY = Math.max(flick.originY, Math.min(top - 8, highest))
        else if (top + target.height > flick.contentY + flick.height)
            flick.contentY = Math.min(highest, top + target.height + 8 - flick.height)
    }

    // `template` with each %n replaced by values[n - 1] in one pass, so that a value holding
    // "%2" stays as it is.
    function _fill(template, values) {
        return template.replace(/%(\d)/g, (whole, n) => {
            const index = Number(n) - 1
            return index >= 0 && index < values.length ? String(values[index]) : whole
        })
    }

    function _shown(value) {
        const text = value === undefined || value === null ? "" : String(value)
        return text === "" ? "-" : Theme.Utils.visibleText(text, Theme.Utils.decidedLine)
    }

    function _list(value) {
        return Array.isArray(value) ? value : []
    }

    // The fields drawn below `root`, in the order of its items: an item with a `shownValue`
    // ({label, value}, or a list of them: what it draws) gives it, and nothing below it is looked
    // at; the items are read whether on show or not, so that a dialog not yet open or a section
    // hidden while its value is empty reads the same. Every value a request dialog draws outside
    // its file list is drawn by such an item (RequestDetailField, or a section that says what it
    // draws).
    function shownFields(root) {
        const found = []
        const walk = node => {
            if (!node)
                return
            for (let i = 0; i < node.children.length; ++i) {
                const child = node.children[i]
                const shown = child.shownValue
                if (shown === undefined || shown === null || typeof shown !== "object") {
                    walk(child)
                    continue
                }
                for (const field of Array.isArray(shown) ? shown : [shown]) {
                    const value = field.value
                    found.push({ "label": String(field.label),
                                 "value": value === undefined || value === null
                                          ? "" : String(value) })
                }
            }
        }
        walk(root)
        return found
    }

    // {lines, marks, markedKeys} of the change from `before` to `after`.
    function describe(before, after) {
        const lines = []
        const marks = {}
        const oldFields = _list(before ? before.fields : null)
        const newFields = _list(after ? after.fields : null)
        for (let i = 0; i < newFields.length; ++i) {
            const was = i < oldFields.length && oldFields[i].label === newFields[i].label
                      ? oldFields[i] : oldFields.find(field => field.label === newFields[i].label)
            const old = was ? was.value : ""
            if (String(old) !== String(newFields[i].value))
                lines.push(_fill(qsTr("%1: “%2” → “%3”"), [newFields[i].label, _shown(old),
                                                          _shown(newFields[i].value)]))
        }
        const oldFiles = _list(before ? before.files : null)
        const newFiles = _list(after ? after.files : null)
        const removed = oldFiles.filter(file => !newFiles.some(now => now.key === file.key))
        const added = newFiles.filter(file => !oldFiles.some(was => was.key === file.key))
        // A file without a code that is the only one gone and the only one come is the same file
        // renamed.
        const pairs = []
        if (removed.length === 1 && added.length === 1 && !removed[0].coded && !added[0].coded)
            pairs.push({ "was": removed.pop(), "now": added.pop() })
        for (const now of newFiles) {
            const was = oldFiles.find(file => file.key === now.key)
            if (was)
                pairs.push({ "was": was, "now": now })
        }
        for (const pair of pairs) {
            const renamed = pair.was.name !== pair.now.name
            const rehashed = pair.was.hash !== pair.now.hash
            if (renamed && rehashed)
                lines.push(_fill(qsTr("File changed: “%1” → “%2”, hash %3 → %4"),
                                 [_shown(pair.was.name), _shown(pair.now.name),
                                  _shown(pair.was.hash), _shown(pair.now.hash)]))
            else if (renamed)
                lines.push(_fill(qsTr("File renamed: “%1” → “%2”"),
                                 [_shown(pair.was.name), _shown(pair.now.name)]))
            else if (rehashed)
                lines.push(_fill(qsTr("Hash of “%1” changed: %2 → %3"),
                                 [_shown(pair.now.name), _shown(pair.was.hash),
                                  _shown(pair.now.hash)]))
            if (renamed || rehashed)
                marks[pair.now.key] = "changed"
        }
        // A file without a hash of its own (an export's entry) is named alone.
        for (const file of added) {
            lines.push(file.hash !== ""
                       ? _fill(qsTr("File added: “%1”, hash %2"),
                               [_shown(file.name), _shown(file.hash)])
                       : _fill(qsTr("File added: “%1”"), [_shown(file.name)]))
            marks[file.key] = "added"
        }
        for (const file of removed)
            lines.push(file.hash !== ""
                       ? _fill(qsTr("File removed: “%1”, hash %2"),
                               [_shown(file.name), _shown(file.hash)])
                       : _fill(qsTr("File removed: “%1”"), [_shown(file.name)]))
        const markedKeys = newFiles.filter(file => marks[file.key] !== undefined)
                                   .map(file => file.key)
        return { "lines": lines, "marks": marks, "markedKeys": markedKeys }
    }
}
