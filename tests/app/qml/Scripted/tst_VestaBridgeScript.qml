import QtQuick
import QtTest

// The scripted console bridge "VestaBridge" and its script "VestaBridgeScript"
// (support/ScriptedVestaBridgeContext.cpp), used the way page tests and gallery scenes use them.
TestCase {
    id: testCase
    name: "VestaBridgeScript"

    // What the handlers below received, one entry per signal: [name, arguments...].
    property var received: []

    Connections {
        target: VestaBridge
        function onDomainListLoaded(domains) { testCase.note(["domainListLoaded", domains]) }
        function onDomainSummaryLoaded(domainCode, summary) {
            testCase.note(["domainSummaryLoaded", domainCode, summary])
        }
        function onAuditsLoaded(domainCode, applyType, audits) {
            testCase.note(["auditsLoaded", domainCode, applyType, audits])
        }
        function onDomainCreated(operation_id, domain_code) {
            testCase.note(["domainCreated", operation_id, domain_code])
        }
        function onDomainCloseFailed(operation_id, domain_code, notification) {
            testCase.note(["domainCloseFailed", operation_id, domain_code,
                           VestaBridge.notificationMessage(notification, "fallback")])
        }
        function onEncryptFileProgress(operation_id, source_file, target_file, processed_bytes,
                                       total_bytes) {
            testCase.note(["encryptFileProgress", operation_id, source_file, target_file,
                           processed_bytes, total_bytes])
        }
        function onEncryptFileFailed(operation_id, source_file, target_file, notification) {
            testCase.note(["encryptFileFailed", operation_id, source_file, target_file,
                           VestaBridgeScript.notificationFields(notification)])
        }
        function onCoreErrorOccurred(notification) {
            testCase.note(["coreErrorOccurred", VestaBridge.notificationMessage(notification, "")])
        }
        function onDataSynced() { testCase.note(["dataSynced"]) }
    }

    SignalSpy {
        id: bridgeSpy
        target: VestaBridge
    }

    SignalSpy {
        id: calledSpy
        target: VestaBridgeScript
        signalName: "called"
    }

    function note(entry) {
        received = received.concat([entry])
    }

    function init() {
        VestaBridgeScript.reset()
        received = []
        bridgeSpy.clear()
        calledSpy.clear()
    }

    // The message of the JS error `action` throws; "" when it throws none.
    function thrownBy(action) {
        try {
            action()
        } catch (e) {
            return String(e.message)
        }
        return ""
    }

    // Signal arguments as a test writes them: a notification as its {code, type, params}.
    function readable(args) {
        const out = []
        for (let i = 0; i < args.length; ++i) {
            const fields = VestaBridgeScript.notificationFields(args[i])
            out.push(fields === null ? args[i] : fields)
        }
        return out
    }

    function test_invokableRecordsItsCall_data() {
        const info = { domainName: " Team ", remarks: "", payer: "使用者",
                       visibleUsers: [{ account: "bob", authUserId: "id-bob" }] }
        return [
            { tag: "setCurrentUser", method: "setCurrentUser", args: ["id-1", " Alice ", "tok", ""] },
            { tag: "clearCurrentUser", method: "clearCurrentUser", args: [] },
            { tag: "loadDomainList", method: "loadDomainList", args: [] },
            { tag: "refresh", method: "refresh", args: [] },
            { tag: "loadInstances", method: "loadInstances", args: ["D1"] },
            { tag: "loadDomainSummary", method: "loadDomainSummary", args: ["D1"] },
            { tag: "loadAudits", method: "loadAudits", args: ["D1", 2] },
            { tag: "createDomain", method: "createDomain", args: [info] },
            { tag: "closeDomain", method: "closeDomain", args: ["  "] },
            { tag: "deleteDomain", method: "deleteDomain", args: ["D1"] },
            { tag: "archiveDomain", method: "archiveDomain", args: ["D1"] },
            { tag: "unarchiveDomain", method: "unarchiveDomain", args: ["D1"] },
            { tag: "updateDomainDesc", method: "updateDomainDesc", args: ["D1", "new text"] },
            { tag: "addUserToDomain", method: "addUserToDomain", args: ["D1", "id-bob"] },
            { tag: "removeUserFromDomain", method: "removeUserFromDomain", args: ["D1", "id-bob"] },
            { tag: "domainCreateFailureMessage", method: "domainCreateFailureMessage",
              args: [4294967295, " fallback "], result: "fallback" },
            { tag: "auditInstanceRequest", method: "auditInstanceRequest",
              args: ["I1", false, "u-bob", "D1"] },
            { tag: "auditRequest", method: "auditRequest",
              args: ["A1", "F1", true, "hash", [{ "fileCode": "F1", "fileHash": "hash" }]] },
            { tag: "notificationMessage", method: "notificationMessage",
              args: ["  plain  ", "fallback"], result: "plain" },
            { tag: "loadMessageList", method: "loadMessageList", args: [] },
            { tag: "readMessage", method: "readMessage", args: ["M1"] },
            { tag: "readAllMessages", method: "readAllMessages", args: [] },
            { tag: "deleteMessage", method: "deleteMessage", args: ["M1"] },
            { tag: "encryptFile", method: "encryptFile", args: ["/src/a b.txt", "/out/a b.txt.sealed", "04ab"] },
            { tag: "encryptedTargetFilePath", method: "encryptedTargetFilePath",
              args: ["/src/a.txt", ""], result: "" },
        ]
    }

    function test_invokableRecordsItsCall(data) {
        const result = VestaBridge[data.method].apply(VestaBridge, data.args)
        compare(result, data.result)
        compare(VestaBridgeScript.callsTo(data.method), [data.args])
        compare(VestaBridgeScript.calls(), [{ method: data.method, args: data.args }])
        compare(calledSpy.count, 1)
        compare(Array.from(calledSpy.signalArguments[0]), [data.method, data.args])
    }

    function test_callsInOrderUntilCleared() {
        VestaBridge.loadDomainSummary("D1")
        VestaBridge.loadInstances("D1")
        VestaBridge.loadDomainSummary("D2")
        compare(VestaBridgeScript.calls().map(c => c.method),
                ["loadDomainSummary", "loadInstances", "loadDomainSummary"])
        compare(VestaBridgeScript.callsTo("loadDomainSummary"), [["D1"], ["D2"]])
        compare(VestaBridgeScript.callsTo("loadAudits"), [])
        VestaBridgeScript.clearCalls()
        compare(VestaBridgeScript.calls(), [])
    }

    function test_scriptedResults() {
        VestaBridgeScript.setResult("encryptedTargetFilePath", "/out/a.txt (1).sealed")
        VestaBridgeScript.setResult("domainCreateFailureMessage", "Name taken")
        VestaBridgeScript.setResult("notificationMessage", "scripted text")
        compare(VestaBridge.encryptedTargetFilePath("/src/a.txt", "/out"), "/out/a.txt (1).sealed")
        compare(VestaBridge.domainCreateFailureMessage(7, "fallback"), "Name taken")
        compare(VestaBridge.notificationMessage(VestaBridgeScript.makeNotification(0, 2), "x"),
                "scripted text")
        // reset() forgets results as well as calls.
        VestaBridgeScript.reset()
        compare(VestaBridge.encryptedTargetFilePath("/src/a.txt", "/out"), "")
        compare(VestaBridge.domainCreateFailureMessage(7, ""), "")
        compare(VestaBridgeScript.calls().length, 2)
    }

    function test_notificationMessage_data() {
        return [
            { tag: "default notification", notice: [0, 2, {}], fallback: "fb",
              expected: "unknown message" },
            { tag: "with a parameter", notice: [54, 0, { path: "/data/a b.txt" }], fallback: "fb",
              expected: "Crypto encrypt failed: source file does not exist: /data/a b.txt." },
            { tag: "two parameters", notice: [58, 1, { path: "/a", reason: "invalid hex string" }],
              fallback: "fb", expected: "Crypto encrypt failed for /a: invalid hex string." },
            { tag: "code outside the table", notice: [9999, 0, {}], fallback: "fb",
              expected: "unknown message" },
            { tag: "undefined", value: undefined, fallback: "  Failed to add user ",
              expected: "Failed to add user" },
            { tag: "null", value: null, fallback: " fb ", expected: "fb" },
            { tag: "blank text", value: "   ", fallback: " fb ", expected: "fb" },
            { tag: "plain text", value: "  Name taken  ", fallback: "fb", expected: "Name taken" },
        ]
    }

    // A notification the script builds comes back as its text; other values as the bridge
    // treats them.
    function test_notificationMessage(data) {
        const value = data.notice === undefined
                ? data.value
                : VestaBridgeScript.makeNotification(data.notice[0], data.notice[1], data.notice[2])
        compare(VestaBridge.notificationMessage(value, data.fallback), data.expected)
        if (data.notice !== undefined) {
            compare(VestaBridgeScript.notificationFields(value),
                    { code: data.notice[0], type: data.notice[1], params: data.notice[2] })
        }
    }

    function test_makeNotificationDefaultsToAnErrorWithoutParameters() {
        compare(VestaBridgeScript.notificationFields(VestaBridgeScript.makeNotification(102)),
                { code: 102, type: 0, params: {} })
        compare(VestaBridgeScript.notificationFields("text"), null)
        compare(VestaBridgeScript.notificationFields(undefined), null)
    }

    // One signal of each parameter shape, received by a Connections handler as a page has it.
    function test_signalsReachConnections() {
        const domains = [{ domainCode: "D1", domainName: "One", unreadCount: 3 },
                         { domainCode: "D2", domainName: "Two", isArchived: true }]
        const summary = { domainCode: "D1", visibleUsers: [{ account: "bob" }], status: 1 }
        const audits = [{ auditCode: "A1", fileCode: "F1" }]
        VestaBridgeScript.emitSignal("domainListLoaded", [domains])
        VestaBridgeScript.emitSignal("domainSummaryLoaded", ["D1", summary])
        VestaBridgeScript.emitSignal("auditsLoaded", ["D1", 2, audits])
        VestaBridgeScript.emitSignal("domainCreated", [4294967295, "D9"])
        VestaBridgeScript.emitSignal("domainCloseFailed", [3, "", { code: 102 }])
        VestaBridgeScript.emitSignal("encryptFileProgress",
                                     [0, "/s/a.txt", "/s/a.txt.sealed", 5368709120, 10737418240])
        VestaBridgeScript.emitSignal("encryptFileFailed",
                                     [0, "/s/a.txt", "/s/a.txt.sealed",
                                      VestaBridgeScript.makeNotification(54, 0, { path: "/s/a.txt" })])
        VestaBridgeScript.emitSignal("coreErrorOccurred", [{ code: 71, type: 0 }])
        VestaBridgeScript.emitSignal("dataSynced")
        compare(received, [
            ["domainListLoaded", domains],
            ["domainSummaryLoaded", "D1", summary],
            ["auditsLoaded", "D1", 2, audits],
            ["domainCreated", 4294967295, "D9"],
            ["domainCloseFailed", 3, "", "Close domain failed: domain code is empty."],
            ["encryptFileProgress", 0, "/s/a.txt", "/s/a.txt.sealed", 5368709120, 10737418240],
            ["encryptFileFailed", 0, "/s/a.txt", "/s/a.txt.sealed",
             { code: 54, type: 0, params: { path: "/s/a.txt" } }],
            ["coreErrorOccurred", "Database not initialized."],
            ["dataSynced"],
        ])
        // Emitting records no call.
        compare(VestaBridgeScript.calls().filter(c => c.method !== "notificationMessage"), [])
    }

    function test_everySignal_data() {
        const n = { code: 102, type: 0, params: {} }
        const w = { code: 0, type: 1, params: { detail: "x" } }
        return [
            { tag: "messageListLoaded", args: [[{ messageCode: "M1", isRead: false }]] },
            { tag: "messageRead", args: [1, "M1"] },
            { tag: "messageReadFailed", args: [0, "M1", n] },
            { tag: "allMessagesRead", args: [2] },
            { tag: "allMessagesReadFailed", args: [0, w] },
            { tag: "messageDeleted", args: [3, "M1"] },
            { tag: "messageDeleteFailed", args: [0, "", n] },
            { tag: "encryptFileStarted", args: [0, "/s", "/t"] },
            { tag: "encryptFileProgress", args: [0, "/s", "/t", 0, 0] },
            { tag: "encryptFileSucceeded", args: [0, "/s", "/t"] },
            { tag: "encryptFileFailed", args: [0, "/s", "/t", n] },
            { tag: "encryptFileCanceled", args: [5, "/s", "/t"] },
            { tag: "domainListLoaded", args: [[]] },
            { tag: "domainSummaryLoaded", args: ["", {}] },
            { tag: "instancesLoaded", args: ["D1", [{ instanceCode: "I1" }]] },
            { tag: "auditsLoaded", args: ["D1", 1, []] },
            { tag: "domainCreated", args: [1, "D1"] },
            { tag: "domainCreateFailed", args: [0, n] },
            { tag: "domainClosed", args: [1, "D1"] },
            { tag: "domainCloseFailed", args: [1, "D1", n] },
            { tag: "domainDeleted", args: [1, "D1"] },
            { tag: "domainDeleteFailed", args: [1, "D1", n] },
            { tag: "domainArchived", args: [1, "D1"] },
            { tag: "domainArchiveFailed", args: [1, "D1", n] },
            { tag: "domainUnarchived", args: [1, "D1"] },
            { tag: "domainUnarchiveFailed", args: [1, "D1", n] },
            { tag: "domainDescUpdated", args: [1, "D1"] },
            { tag: "domainDescUpdateFailed", args: [1, "D1", n] },
            { tag: "addUserToDomainSuccess", args: [1, "D1", "id-bob"] },
            { tag: "addUserToDomainFailed", args: [1, "D1", "id-bob", n] },
            { tag: "removeUserFromDomainSuccess", args: [1, "D1", "id-bob"] },
            { tag: "removeUserFromDomainFailed", args: [1, "D1", "id-bob", w] },
            { tag: "auditRequestSuccess", args: [1, "A1", "F1"] },
            { tag: "auditRequestFailed", args: [1, "A1", "F1", n] },
            { tag: "auditInstanceRequestSuccess", args: [1, "I1"] },
            { tag: "auditInstanceRequestFailed", args: [1, "I1", n] },
            { tag: "coreErrorOccurred", args: [n] },
            { tag: "dataSynced", args: [] },
        ]
    }

    // All 38 signals, each emitted once with its arguments as a test writes them.
    function test_everySignal(data) {
        bridgeSpy.signalName = data.tag
        VestaBridgeScript.emitSignal(data.tag, data.args)
        compare(bridgeSpy.count, 1)
        compare(readable(Array.from(bridgeSpy.signalArguments[0])), data.args)
    }

    function test_mistakesThrow_data() {
        return [
            { tag: "unknown signal", action: () => VestaBridgeScript.emitSignal("domainLoaded", [[]]),
              error: "has no signal domainLoaded" },
            { tag: "an invokable is no signal",
              action: () => VestaBridgeScript.emitSignal("loadDomainList", []),
              error: "has no signal loadDomainList" },
            { tag: "too few arguments", action: () => VestaBridgeScript.emitSignal("domainCreated", [1]),
              error: "domainCreated(uint32_t,QString) takes 2 arguments, not 1" },
            { tag: "too many arguments", action: () => VestaBridgeScript.emitSignal("dataSynced", [1]),
              error: "takes 0 arguments, not 1" },
            { tag: "number for a notification",
              action: () => VestaBridgeScript.emitSignal("domainCreateFailed", [1, 102]),
              error: "argument 2 (notification): a notification is a value of makeNotification" },
            { tag: "notification without code",
              action: () => VestaBridgeScript.emitSignal("coreErrorOccurred", [{ type: 0 }]),
              error: "the notification has no numeric code" },
            { tag: "notification missing a parameter",
              action: () => VestaBridgeScript.emitSignal("coreErrorOccurred", [{ code: 54 }]),
              error: "kCryptoEncryptSourceFileNotFound missed: path" },
            { tag: "text for an operation id",
              action: () => VestaBridgeScript.emitSignal("domainCreated", ["one", "D1"]),
              error: "argument 1 (operation_id): QString does not convert to uint" },
            { tag: "makeNotification missing a parameter",
              action: () => VestaBridgeScript.makeNotification(58, 0, { path: "/a" }),
              error: "makeNotification: kCryptoEncryptException missed: reason" },
            { tag: "makeNotification of an unknown type",
              action: () => VestaBridgeScript.makeNotification(0, 3),
              error: "a notification type is 0 (error), 1 (warning) or 2 (info), not 3" },
            { tag: "result of a command", action: () => VestaBridgeScript.setResult("loadDomainList", 1),
              error: "has no invokable loadDomainList with a result" },
            { tag: "result of an unknown method",
              action: () => VestaBridgeScript.setResult("notificationText", "x"),
              error: "has no invokable notificationText with a result" },
            { tag: "calls of an unknown method",
              action: () => VestaBridgeScript.callsTo("loadDomain"),
              error: "has no invokable loadDomain" },
        ]
    }

    // A misspelt name or a wrong argument fails the test or scene instead of passing silently.
    function test_mistakesThrow(data) {
        bridgeSpy.signalName = "dataSynced"
        const message = thrownBy(data.action)
        verify(message.indexOf(data.error) >= 0, message)
        verify(message.indexOf("VestaBridgeScript") === 0, message)
        compare(received, [])
    }
}
