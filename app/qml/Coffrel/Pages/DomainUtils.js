// What the domain pages show and compare, computed from the console bridge's view maps: instance
// rows and their status texts, the creator test, matching instances to visible users, the
// command-line entry of a process-whitelist request, repeated request rows, payer labels.
//
// Stateless plain functions, one instance for every importer. Arguments may be anything a view
// map holds (texts, numbers, null, undefined, lists from C++ or from JavaScript); a text argument
// is turned into a string and trimmed, a missing one counts as empty. Nothing here throws on odd
// input, calls a native object or keeps state between calls.
//
// A value that another party supplied and that a page draws or hands to a dialog (a name, a code,
// a file name, a hash) is trimmed only to decide whether it is empty or to compare it: what goes
// on is the value as stored (textOf, firstValue, firstValueOf), so that a blank, a byte-order
// mark or another character at either end still reaches the screen, where it is drawn as a mark.
.pragma library

// Status words as the console bridge and the Theme use them.
const kInstanceStatusByCode = {
    "0": "待审核",
    "1": "已授权",
    "2": "已拒绝",
    "3": "运行中",
    "4": "已结束",
    "5": "已暂停",
    "6": "已过期"
};

const kInactiveDomainStatuses = ["已关闭", "创建失败", "停用", "已停用", "停用中"];

const kCreatorPayers = ["创建方", "安全域创建方", "创建者"];
const kUserPayers = ["使用方", "安全域使用方", "使用者"];

// "argv[exact]: <command line>" or "argv[prefix]: <command line>", the command line possibly
// over several lines: every character after the one white-space character. "[^]" and not
// "[\s\S]": the script engine's "\s" and "\S" both leave out U+180E, which "[\s\S]" then does
// not match, and a command line holding one would not be recognised.
const kArgvPattern = /^argv\[(exact|prefix)\]:\s([^]*)$/;

function isObject(value) {
    return value !== null && typeof value === "object";
}

// Own keys only: a view map never inherits its fields, and a key such as "constructor" must not
// be found on Object's prototype.
function hasKey(row, key) {
    return isObject(row) && Object.prototype.hasOwnProperty.call(row, key);
}

function field(row, key) {
    return hasKey(row, key) ? row[key] : undefined;
}

function trimText(value) {
    if (value === undefined || value === null)
        return "";
    return String(value).trim();
}

// The value as text, as it is stored; empty for a missing value.
function textOf(value) {
    if (value === undefined || value === null)
        return "";
    return String(value);
}

// The first of `keys` whose trimmed text is not empty; empty when none is.
function firstKeyWithText(row, keys) {
    for (let i = 0; i < keys.length; ++i) {
        if (trimText(field(row, keys[i])) !== "")
            return keys[i];
    }
    return "";
}

// The first of `keys` whose trimmed text is not empty, trimmed; empty when none is.
function firstText(row, keys) {
    const key = firstKeyWithText(row, keys);
    return key !== "" ? trimText(field(row, key)) : "";
}

// The first of `keys` whose trimmed text is not empty, as stored; empty when none is.
function firstValue(row, keys) {
    const key = firstKeyWithText(row, keys);
    return key !== "" ? textOf(field(row, key)) : "";
}

// The first non-empty text of `values`; empty when none is.
function firstOf(values) {
    const text = firstValueOf(values);
    return text !== "" ? text.trim() : "";
}

// The first of `values` whose trimmed text is not empty, as stored; empty when none is.
function firstValueOf(values) {
    for (let i = 0; i < values.length; ++i) {
        if (trimText(values[i]) !== "")
            return textOf(values[i]);
    }
    return "";
}

function toJsArray(value) {
    if (!value || typeof value !== "object")
        return [];
    if (Array.isArray(value))
        return value.slice();
    const length = value.length;
    if (typeof length !== "number" || !isFinite(length) || length < 0)
        return [];
    const list = [];
    for (let i = 0; i < Math.floor(length); ++i)
        list.push(value[i]);
    return list;
}

// A flag as a boolean: true, a number other than 0, or the texts "true" and "1".
function toBool(value) {
    if (typeof value === "boolean")
        return value;
    if (typeof value === "number")
        return value !== 0 && !isNaN(value);
    const text = trimText(value).toLowerCase();
    return text === "true" || text === "1";
}

function normalizeInstanceStatus(value) {
    const text = trimText(value);
    if (text === "")
        return "";
    if (Object.prototype.hasOwnProperty.call(kInstanceStatusByCode, text))
        return kInstanceStatusByCode[text];
    if (/^[0-9]+$/.test(text))
        return "未知状态(" + text + ")";
    return text;
}

function normalizeInstance(raw) {
    const row = {};
    if (isObject(raw)) {
        for (const key in raw) {
            if (Object.prototype.hasOwnProperty.call(raw, key))
                row[key] = raw[key];
        }
    }
    // Codes and names as stored: the card and the dialog draw them (matching trims its keys).
    row.id = firstValue(raw, ["id", "instanceCode", "instance_code"]);
    row.instanceCode = firstValueOf([field(raw, "instanceCode"), row.id]);
    row.name = firstValue(raw, ["name", "instanceName", "instance_name"]);
    row.instanceName = firstValueOf([field(raw, "instanceName"), row.name]);
    row.status = normalizeInstanceStatus(hasKey(raw, "status") ? raw.status
                                                               : field(raw, "instanceStatus"));
    row.size = hasKey(raw, "size") ? raw.size : field(raw, "volumnSize");
    row.creatorUserId = firstValue(raw, ["creatorUserId", "authUserId", "creator", "userId"]);
    row.creatorUserName = firstValue(raw, ["creatorUserName", "creatorName", "authUserName"]);
    row.authUserId = firstValue(raw, ["authUserId"]);
    row.applicantAccount = firstValueOf([field(raw, "applicantAccount"), row.creatorUserName,
                                         field(raw, "account"), field(raw, "authUserName")]);
    row.user = firstValueOf([field(raw, "user"), row.creatorUserName, row.applicantAccount,
                             row.creatorUserId]);
    row.duration = hasKey(raw, "duration") ? raw.duration : field(raw, "totalRunTime");
    return row;
}

function normalizeInstances(list) {
    return toJsArray(list).map(normalizeInstance);
}

const kVisibleUserKeys = ["authUserId", "account", "authUserName", "displayName", "user_id",
                          "user_name"];
const kInstanceApplicantKeys = ["creatorUserId", "creatorUserName", "authUserId",
                                "applicantAccount", "applicantUserId", "applicantUserName",
                                "user"];

// The value as text without the ASCII blanks (space, tab, line breaks) at its ends, every other
// character kept, as the core stores an id or a code: JavaScript's trim() would also cut an
// ideographic or no-break space and a byte order mark, and an id that ends in one is another id.
function trimAsciiBlanks(value) {
    return textOf(value).replace(/^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$/g, "");
}

// The texts of `keys` in `row` that are not blank, trimmed of ASCII blanks only: the key of an
// approval goes to the creator's id as stored, so only that id names a visible user.
function keyTexts(row, keys) {
    const texts = [];
    for (let i = 0; i < keys.length; ++i) {
        if (trimText(field(row, keys[i])) !== "")
            texts.push(trimAsciiBlanks(field(row, keys[i])));
    }
    return texts;
}

function visibleUserMatchesInstance(visibleUser, instance) {
    if (!isObject(visibleUser) || !isObject(instance))
        return false;
    const instanceTexts = keyTexts(instance, kInstanceApplicantKeys);
    const userTexts = keyTexts(visibleUser, kVisibleUserKeys);
    for (let i = 0; i < userTexts.length; ++i) {
        if (instanceTexts.indexOf(userTexts[i]) >= 0)
            return true;
    }
    return false;
}

// The name as stored, drawn by the instance card and dialog.
function visibleUserText(visibleUser, fallback) {
    return firstValueOf([field(visibleUser, "authUserName"), field(visibleUser, "user_name"),
                         fallback]);
}

function resolveInstanceApplicantText(instance, visibleUsers) {
    const fallback = firstValue(instance, ["creatorUserName", "applicantUserName",
                                           "creatorUserId", "authUserId", "applicantUserId",
                                           "user"]);
    const users = toJsArray(visibleUsers);
    for (let i = 0; i < users.length; ++i) {
        if (visibleUserMatchesInstance(users[i], instance))
            return visibleUserText(users[i], fallback);
    }
    return fallback;
}

function isInstanceCreatorVisibleUser(instance, visibleUsers) {
    const users = toJsArray(visibleUsers);
    for (let i = 0; i < users.length; ++i) {
        if (visibleUserMatchesInstance(users[i], instance))
            return true;
    }
    return false;
}

// Blanks before "argv" are left out; those at the end belong to the command line, which is
// shown to its last character.
function parseArgvDisplay(fileName) {
    const text = fileName === undefined || fileName === null ? "" : String(fileName);
    const match = kArgvPattern.exec(text.replace(/^\s+/, ""));
    if (!match)
        return null;
    return { "matchMode": match[1], "cmdline": match[2] };
}

// The part after the last "/" of a path, "\" read as "/"; the whole path when that part is
// empty.
function baseNameOfPath(path) {
    const normalised = path.replace(/\\/g, "/");
    const name = normalised.substring(normalised.lastIndexOf("/") + 1);
    return name !== "" ? name : path;
}

function resolveWhitelistProcessesByRow(row) {
    let source = [];
    const keys = ["processes", "rawFiles", "filePaths"];
    for (let i = 0; i < keys.length && source.length === 0; ++i)
        source = toJsArray(field(row, keys[i]));

    const commandLines = [];
    const files = [];
    // Names, paths, codes and hashes as stored: the dialog draws them, copies the hash and takes
    // the main program's name as the application's; a decision carries the codes, the hashes and
    // the names (`storedName`: the text a row's name or command line is drawn from) as they are.
    for (let i = 0; i < source.length; ++i) {
        const element = source[i];
        const filePath = firstValue(element, ["filePath", "path"]);
        const nameKey = firstKeyWithText(element, ["fileName", "masterFileName", "appName"]);
        let name = nameKey !== "" ? textOf(field(element, nameKey)) : "";
        if (name === "" && filePath !== "")
            name = baseNameOfPath(filePath);
        const argv = parseArgvDisplay(name);
        const shownName = argv ? argv.cmdline : name;
        const entry = {
            "fileName": shownName,
            "storedName": textOf(field(element, "fileName")),
            "masterFileName": firstValueOf([field(element, "masterFileName"), shownName]),
            "filePath": filePath,
            "fileCode": textOf(field(element, "fileCode")),
            "fileHash": firstValue(element, ["fileHash", "hash"]),
            "status": trimText(field(element, "status")),
            "isMaster": toBool(field(element, "isMaster")),
            "isCmdline": argv !== null,
            "cmdline": argv ? argv.cmdline : "",
            "matchMode": argv ? argv.matchMode : "",
            // The command line's text as stored, its tag included: the dialog and the card
            // split it into arguments only when it is exactly the core's writing.
            "argvDisplay": argv ? name : ""
        };
        (argv ? commandLines : files).push(entry);
    }
    return commandLines.concat(files);
}

function whitelistCommandLine(procs) {
    const list = toJsArray(procs);
    for (let i = 0; i < list.length; ++i) {
        if (toBool(field(list[i], "isCmdline"))) {
            const cmdline = field(list[i], "cmdline");
            return { "cmdline": cmdline === undefined || cmdline === null ? "" : String(cmdline),
                     "matchMode": trimText(field(list[i], "matchMode")) };
        }
    }
    return { "cmdline": "", "matchMode": "" };
}

function applyCodeOf(row) {
    return firstText(row, ["applyCode", "id"]);
}

// Keeps the first row of each key, in the list's order.
function dedupeBy(list, keyOf) {
    const seen = {};
    const kept = [];
    const rows = toJsArray(list);
    for (let i = 0; i < rows.length; ++i) {
        const key = keyOf(rows[i]);
        if (Object.prototype.hasOwnProperty.call(seen, key))
            continue;
        seen[key] = true;
        kept.push(rows[i]);
    }
    return kept;
}

function dedupeWhitelistAudits(list) {
    return dedupeBy(list, function (row) {
        const code = applyCodeOf(row);
        if (code !== "")
            return "AC|" + code;
        return ["IX", trimText(field(row, "instanceId")), trimText(field(row, "appName"))]
            .join("|");
    });
}

function dedupeExportAudits(list) {
    return dedupeBy(list, function (row) {
        const code = applyCodeOf(row);
        if (code !== "")
            return "AC|" + code + "|" + trimText(field(row, "fileCode"));
        return ["IX", trimText(field(row, "instanceId")), trimText(field(row, "fileCode")),
                trimText(field(row, "fileHash"))].join("|");
    });
}

function isDomainInactiveStatus(status) {
    return kInactiveDomainStatuses.indexOf(trimText(status)) >= 0;
}

function isCurrentUserDomainCreator(currentUser, detail) {
    if (!isObject(currentUser) || !isObject(detail))
        return false;
    const userTexts = keyTexts(currentUser, ["userName", "authUserId"]);
    const recordTexts = keyTexts(detail, ["creatorUserId", "authUserId", "userId",
                                          "creatorUserName", "creator"]);
    for (let i = 0; i < userTexts.length; ++i) {
        if (recordTexts.indexOf(userTexts[i]) >= 0)
            return true;
    }
    return false;
}

function domainCreatorDisplayText(detail) {
    return firstText(detail, ["creatorUserName", "creator", "creatorUserId", "authUserId",
                              "userId"]);
}

function emptyDomainDetail(name, pubKey) {
    return {
        "name": trimText(name),
        "creator": "",
        "status": "",
        "createdAt": "",
        "payer": "",
        "description": "",
        "visibleUsers": [],
        "instances": [],
        "appWhitelistAudits": [],
        "exportAudits": [],
        "pubKey": trimText(pubKey),
        "isInactive": false
    };
}

// The labels are the caller's translated texts; without them the English defaults of this file.
function formatPayerText(payer, creatorLabel, userLabel, emptyLabel) {
    const text = trimText(payer);
    if (text === "")
        return trimText(emptyLabel) !== "" ? emptyLabel : "-";
    if (kCreatorPayers.indexOf(text) >= 0)
        return trimText(creatorLabel) !== "" ? creatorLabel : qsTr("Creator");
    if (kUserPayers.indexOf(text) >= 0)
        return trimText(userLabel) !== "" ? userLabel : qsTr("User");
    return text;
}
