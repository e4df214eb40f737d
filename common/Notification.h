/*
 * Defines the value that reports errors, warnings and plain notices: a numeric code, a severity
 * and a map of named values. The text is not stored but built on each request from the table row
 * of the code, the values and, for the localized form, the translator installed at that moment.
 * The constructor derives the names it demands from the same template that is later filled. The
 * free functions at the end serve callers that report through an optional output pointer and a
 * false result; they go through that constructor, so its check applies to them too.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

#include "vesta_common_export.h"

namespace vesta {

// A coded notice: a code from the closed table below, a severity and named parameters that fill
// the code's English template. Value type: copies share the parameter map (implicitly shared), so
// they are cheap and cross threads freely inside queued signals.
// Errors: only the constructor fails, throwing std::runtime_error when the template of the code
// has a placeholder that was given no value. Rendering never fails.
// Threading: the translator hook is set once at start-up (SetTranslator) before other threads
// ask for texts, and is only read afterwards; it is not locked.
class VESTA_COMMON_EXPORT Notification {
public:
    // The error severity is 0, so a zeroed or truth-tested value means an error and not "nothing
    // to report". Compare against the enumerators by name.
    enum NotificationType : std::int32_t { kError = 0, kWarning = 1, kInfo = 2 };

    // Any 32-bit value may be held; values outside 0..332 render "unknown message".
    enum NotificationCode : std::int32_t {
        // The code of a default-constructed object. A fresh Notification handed to a function as
        // its output keeps this code until something is assigned to it.
        kEmptyNotification = 0,
        // Each value is written out because it doubles as an index into the table: changing one
        // makes the code show the name and text of another row. A new code takes an unused number
        // and needs its own row at exactly that index, with the placeholders its callers supply.
        kHttpResponseError = 1,
        kNetworkError = 2,
        kNetworkServerUrlEmpty = 3,
        kNetworkInvalidServerUrl = 4,
        kNetworkInvalidServerUrlWithReason = 5,
        kNetworkServerUrlMissingScheme = 6,
        kNetworkServerUrlUnsupportedScheme = 7,
        kNetworkServerUrlMissingHost = 8,
        kNetworkResponseTooLarge = 9,
        kInvalidJson = 10,
        kMissingResultCode = 11,
        kFailedResultCode = 12,
        kFailedResultCodeUnknownReason = 13,
        kInvalidServerTime = 14,
        kSoketiError = 15,
        kSoketiInvalidConfig = 16,
        kSoketiUnsupportedScheme = 17,
        kSoketiInsecureConnection = 18,
        kSoketiFailedToSendHandshake = 19,
        kSoketiSocketError = 20,
        kSoketiInvalidHandshake = 21,
        kSoketiHandshakeStatusError = 22,
        kSoketiUnsupportedWebSocketFrame = 23,
        kSoketiWebSocketFrameTooLarge = 24,
        kSoketiUnsupportedWebSocketOpcode = 25,
        kSoketiSocketWriteFailed = 26,
        kSoketiMissingSubscriptionAuth = 27,
        kSoketiMissingEvent = 28,
        kSoketiInvalidConnectionEstablishedData = 29,
        kSoketiMissingSocketId = 30,
        kSoketiPusherError = 31,
        kOpenBaoServiceUrlEmpty = 32,
        kOpenBaoJwtRequired = 33,
        kOpenBaoJwtInvalid = 34,
        kOpenBaoPlaintextEmpty = 35,
        kOpenBaoCiphertextEmpty = 36,
        kOpenBaoResponseTooLarge = 37,
        kOpenBaoHttpError = 38,
        kOpenBaoHttpErrorWithReason = 39,
        kOpenBaoNetworkError = 40,
        kOpenBaoInvalidJson = 41,
        kOpenBaoMissingClientToken = 42,
        kOpenBaoMissingEntityId = 43,
        kOpenBaoMissingCiphertext = 44,
        kOpenBaoMissingPlaintext = 45,
        kOpenBaoMissingDataKeyPlaintext = 46,
        kOpenBaoMissingDataKeyCiphertext = 47,
        // From 48 to 59 encrypt and decrypt codes alternate, encrypt on the even numbers and
        // decrypt on the odd ones. The neighbouring number is therefore the same failure of the
        // opposite operation, which is easy to pick by mistake.
        kCryptoEncryptSourceFileEmpty = 48,
        kCryptoDecryptSourceFileEmpty = 49,
        kCryptoEncryptDestinationFileEmpty = 50,
        kCryptoDecryptDestinationFileEmpty = 51,
        kCryptoEncryptPublicKeyEmpty = 52,
        kCryptoDecryptPrivateKeyEmpty = 53,
        kCryptoEncryptSourceFileNotFound = 54,
        kCryptoDecryptSourceFileNotFound = 55,
        kCryptoEncryptTesselFailed = 56,
        kCryptoDecryptTesselFailed = 57,
        kCryptoEncryptException = 58,
        kCryptoDecryptException = 59,
        kFileCopySourceFileEmpty = 60,
        kFileCopyInvalidSourceFile = 61,
        kFileCopyOpenSourceFailed = 62,
        kFileCopyDestinationFileEmpty = 63,
        kFileCopyOpenDestinationFailed = 64,
        kFileCopyReadFailed = 65,
        kFileCopyWriteFailed = 66,
        kFileCopyException = 67,
        kCreateDbDirFailed = 68,
        kCreateDbSchemaError = 69,
        kOpenDbError = 70,
        kDbNotInitialized = 71,
        kLoadDomainFailed = 72,
        kDomainNotFound = 73,
        kSaveDomainFailed = 74,
        kReplaceDomainCodeFailed = 75,
        kLoadVisibleUsersFailed = 76,
        kSaveVisibleUsersFailed = 77,
        kUpdateVisibleUsersDomainCodeFailed = 78,
        kDeleteVisibleUserFailed = 79,
        kLoadInstanceFailed = 80,
        kInstanceNotFound = 81,
        kSaveInstanceFailed = 82,
        kDeleteInstanceRecordFailed = 83,
        kSaveAuditFailed = 84,
        kLoadAuditFailed = 85,
        kAuditNotFound = 86,
        kInvalidAuditFilePaths = 87,
        kAuditFileNotFound = 88,
        kLoadAuditsFailed = 89,
        kDeleteAuditFailed = 90,
        kCreateDomainEmptyDomainName = 91,
        kCreateDomainEmptyPubKey = 92,
        kCreateDomainEmptyPrivateKey = 93,
        kCreateDomainEmptyRemark = 94,
        kCreateDomainInvalidPayType = 95,
        kCreateDomainInvalidVisibleUser = 96,
        kCreateDomainDuplicateLocalDomain = 97,
        kCreateDomainDuplicateCheckDbNotInitialized = 98,
        kCreateDomainDuplicateCheckLoadDomainsFailed = 99,
        kCreateDomainEmptyTemporaryCode = 100,
        kCreateDomainGenerateKeyPairFailed = 101,
        kCloseDomainEmptyDomainCode = 102,
        kArchiveDomainEmptyDomainCode = 103,
        kUnarchiveDomainEmptyDomainCode = 104,
        kDeleteDomainEmptyDomainCode = 105,
        kDeleteDomainInvalidStatus = 106,
        kDeleteDomainRecordFailed = 107,
        kUpdateDomainDescEmptyDomainCode = 108,
        kAddUserToDomainEmptyDomainCode = 109,
        kAddUserToDomainEmptyUserId = 110,
        kAddUserToDomainInvalidUserInfo = 111,
        kRemoveUserFromDomainEmptyDomainCode = 112,
        kRemoveUserFromDomainEmptyUserId = 113,
        kReadMessageEmptyMessageCode = 114,
        kDeleteMessageEmptyMessageCode = 115,
        kReadMessageUpdateLocalFailed = 116,
        kReadAllMessagesUpdateLocalFailed = 117,
        kDeleteMessageLocalFailed = 118,
        // A shared prefix does not mean a contiguous block: the three kApi codes are 119, 133 and
        // 134, with other prefixes in between. Code that sorts notices into groups has to name the
        // codes instead of testing a range.
        kApiMissingDomainCode = 119,
        kCreateInstanceEmptyDomainCode = 120,
        kCreateInstanceEmptyInstanceName = 121,
        kCreateInstanceEmptyVolumnId = 122,
        kCreateInstanceInvalidVolumnSize = 123,
        kCreateInstanceInvalidTotalRunTime = 124,
        kCreateInstanceInvalidApplyFile = 125,
        kCreateInstanceEmptyTemporaryCode = 126,
        kStartInstanceEmptyInstanceCode = 127,
        kDeleteInstanceEmptyInstanceCode = 128,
        kAddInstanceApplyEmptyInstanceCode = 129,
        kAddInstanceApplyEmptyFilePath = 130,
        kAddInstanceApplyInvalidFile = 131,
        kAddInstanceApplyHashFileFailed = 132,
        kApiMissingInstanceCode = 133,
        kApiMissingApplyCode = 134,
        kAuditRequestEmptyAuditCode = 135,
        kAuditRequestEmptyFileCode = 136,
        kAuditRequestMissingApprovalCredential = 137,
        kAuditRequestMissingFileHash = 138,
        kAuditRequestEmptyDomainPrivateKey = 139,
        kAuditRequestInvalidDomainPrivateKey = 140,
        kAuditRequestSignApprovalFailed = 141,
        kAuditInstanceRequestEmptyInstanceCode = 142,
        kAuditInstanceRequestEmptyDomainPrivateKey = 143,
        kAuditInstanceRequestInvalidDomainPrivateKey = 144,
        kAuditInstanceRequestMissingDomainCreator = 145,
        kAuditInstanceRequestEncryptDomainPriKeyFailed = 146,
        kRemoveWhitelistEmptyInstanceCode = 147,
        kRemoveWhitelistEmptyFileCode = 148,
        kImportFileEmptyInstanceCode = 149,
        kImportFileEmptyFilePath = 150,
        kImportFileInvalidFile = 151,
        kImportFileEmptyDiskPartition = 152,
        kImportFileEmptyPrivateKey = 153,
        kCreateInstanceEmptyDisk = 154,
        kCreateInstanceVolumeInUse = 155,
        kStartInstanceDetailFailed = 156,
        kStartInstanceMissingForwardedKey = 157,
        kStartInstanceMissingDomain = 158,
        kStartInstanceDecryptKeyFailed = 159,
        kImportFileMissingDomain = 160,
        kImportFileResolveKeyFailed = 161,
        kRemoveWhitelistMissingKeelsonDomain = 162,
        kRemoveWhitelistMissingFileHash = 163,
        kRemoveWhitelistNotFound = 164,
        kAddWhitelistAlreadyExists = 165,
        kExportPathOutsideInstance = 166,
        // These resemble the kKeelsonArgv codes at 182 to 187, but no fixed offset links the two
        // sets. kWhitelistArgvEmpty to kKeelsonArgvEmpty is 15 apart (167 and 182), while the two
        // FileRefOutOfRange codes are 16 apart (170 and 186). Mapping one set to the other takes
        // an explicit switch.
        kWhitelistArgvEmpty = 167,
        kWhitelistArgvTooMany = 168,
        kWhitelistArgvTooLong = 169,
        kWhitelistArgvFileRefOutOfRange = 170,
        kWhitelistArgvFileRefNotAbsolute = 171,
        kWhitelistArgvTooManyFileRefs = 172,
        kWhitelistArgvDisplayTooLong = 173,
        kKeelsonInvalidHashLength = 174,
        kKeelsonInvalidHashHex = 175,
        kKeelsonPathEmpty = 176,
        kKeelsonPathTooLong = 177,
        kKeelsonInvalidDomainId = 178,
        kKeelsonOpenDeviceFailed = 179,
        kKeelsonIoctlFailed = 180,
        kKeelsonPlatformUnsupported = 181,
        kKeelsonArgvEmpty = 182,
        kKeelsonArgvTooMany = 183,
        kKeelsonArgvTooLong = 184,
        kKeelsonArgvTooManyFileRefs = 185,
        kKeelsonArgvFileRefOutOfRange = 186,
        kKeelsonArgvInvalidMatchMode = 187,
        // The kStorage codes fill 188 to 225 and go on at 302 to 305 and 308 to 319. A range test
        // from this code to kStoragePlatformUnsupported would miss those sixteen later ones.
        // Moving them up here would renumber everything behind them and break the match with the
        // table rows.
        kStorageDevicePathEmpty = 188,
        kStorageDeviceAccessFailed = 189,
        kStorageNotBlockDevice = 190,
        kStorageCommandPathEmpty = 191,
        kStorageCommandNotFound = 192,
        kStoragePipeFailed = 193,
        kStorageForkFailed = 194,
        kStorageReadOutputFailed = 195,
        kStorageWaitFailed = 196,
        kStorageCommandAbnormalExit = 197,
        kStorageMkfsFailed = 198,
        kStorageResolveDevicePathFailed = 199,
        kStorageDeviceAlreadyMounted = 200,
        kStorageDeviceHasHolders = 201,
        kStorageReadVolumeInfoFailed = 202,
        kStorageInstanceDiskPathEmpty = 203,
        kStorageInstanceDiskNotMounted = 204,
        kStorageResolveMountInfoFailed = 205,
        kStorageNotPartitionMountPoint = 206,
        kStorageMountSourceNotBlock = 207,
        kStorageInstanceDiskNotBlock = 208,
        kStorageInstanceVolumeMissing = 209,
        kStorageInstanceVolumeMismatch = 210,
        kStorageInstanceCodeEmpty = 211,
        kStorageMissingDomainKey = 212,
        kStorageMapperMountedElsewhere = 213,
        kStorageMakeMountDirFailed = 214,
        kStorageMountFailed = 215,
        kStorageMountPointEmpty = 216,
        kStorageUnmountFailed = 217,
        kStorageLuksInitFailed = 218,
        kStorageLuksFormatFailed = 219,
        kStorageLuksAddKeyFailed = 220,
        kStorageLuksLoadHeaderFailed = 221,
        kStorageLuksActivateFailed = 222,
        kStorageLuksLookupFailed = 223,
        kStorageLuksDeactivateFailed = 224,
        kStoragePlatformUnsupported = 225,
        kInstanceApplyEmptyPath = 226,
        kInstanceApplyNullOutput = 227,
        kInstanceApplyResolveRealPathFailed = 228,
        kInstanceApplyLddNotFound = 229,
        kInstanceApplyPipeFailed = 230,
        kInstanceApplyForkFailed = 231,
        kInstanceApplyLddReadFailed = 232,
        kInstanceApplyLddWaitFailed = 233,
        kInstanceApplyLddAbnormalExit = 234,
        kInstanceApplyLddFailed = 235,
        kInstanceApplyDependencyNotFound = 236,
        kInstanceApplyFileNotFound = 237,
        kInstanceApplyFileSizeFailed = 238,
        kInstanceApplyHashFailed = 239,
        kInstanceApplyPlatformUnsupported = 240,
        kUpdaterInvalidDataArray = 241,
        kUpdaterMergeFailed = 242,
        // A missing field and an invalid one have separate codes, but not each field has both: the
        // apply type has 248 and 249, while the apply code has only this one.
        kUpdaterMissingApplyCode = 243,
        kUpdaterInvalidIsDeleted = 244,
        kUpdaterLoadAuditFailed = 245,
        kUpdaterSaveAuditFailed = 246,
        kUpdaterDeleteAuditFailed = 247,
        kUpdaterMissingApplyType = 248,
        kUpdaterInvalidApplyType = 249,
        kUpdaterMissingDomainCode = 250,
        kUpdaterInvalidDomainCode = 251,
        kUpdaterMissingInstanceCode = 252,
        kUpdaterInvalidInstanceCode = 253,
        kUpdaterMissingAuthUserId = 254,
        kUpdaterInvalidAuthUserId = 255,
        kUpdaterInvalidFileList = 256,
        kUpdaterInvalidFileObject = 257,
        kUpdaterMissingFileCode = 258,
        kUpdaterLoadDomainFailed = 259,
        kUpdaterSaveDomainFailed = 260,
        kUpdaterInvalidDomainPriKey = 261,
        kUpdaterInvalidRemarks = 262,
        kUpdaterInvalidCreateTime = 263,
        kUpdaterInvalidUpdateTime = 264,
        kUpdaterDeleteInstanceFailed = 265,
        kUpdaterLoadInstanceFailed = 266,
        kUpdaterSaveInstanceFailed = 267,
        kUpdaterLoadMessageFailed = 268,
        kUpdaterSaveMessageFailed = 269,
        kUpdaterDeleteMessageFailed = 270,
        kUpdaterInvalidVolumnSize = 271,
        kUpdaterInvalidExtra = 272,
        // This code and the next are the general pair for JSON keys that have no code of their
        // own. The key then travels as the parameter "field", so a caller that handles these two
        // must read Params() to learn which field failed.
        kUpdaterMissingRequiredField = 273,
        kUpdaterInvalidFieldValue = 274,
        kChangeUserDbPathUserNotFound = 275,
        kChangeUserDbPathMoveFilesFailed = 276,
        kChangeUserDbPathMigrationInProgress = 277,
        kEncryptFileSrcEmpty = 278,
        kEncryptFileDstEmpty = 279,
        kEncryptFileEmptyKey = 280,
        kDecryptFileSrcEmpty = 281,
        kDecryptFileDstEmpty = 282,
        kDecryptFileEmptyKey = 283,
        kDomainDbError = 284,
        kDomainDbKeyMetaDbPathRequired = 285,
        kDomainDbKeyOpenBaoTimeout = 286,
        kDomainDbKeyBase64DecodeFailed = 287,
        kDomainDbKeyMetaDbAccessFailed = 288,
        kDomainDbKeyMissingForEncryptedDb = 289,
        kRecoverInstanceEmptyInstanceCode = 290,
        kRecoverInstanceNotRunning = 291,
        kRecoverInstanceMountConflict = 292,
        kSaveEncryptRecordFailed = 293,
        kLoadEncryptRecordFailed = 294,
        kSaveTransferRecordFailed = 295,
        kLoadTransferRecordFailed = 296,
        kDeleteTransferRecordFailed = 297,
        kTransferRecordNotFound = 298,
        kDomainNameLengthInvalid = 299,
        kDomainNameCharsInvalid = 300,
        kTextTooLong = 301,
        kStorageMapperBackingMismatch = 302,
        kStorageInstanceDiskChanged = 303,
        kStorageBindVolumeIdFailed = 304,
        kStorageVolumeIdEmpty = 305,
        kDeleteInstanceDiskUnbound = 306,
        kDeleteInstanceDiskUnreachable = 307,
        kStorageSignatureProbeFailed = 308,
        kStorageUnsupportedSignature = 309,
        kStorageAmbiguousSignature = 310,
        kStoragePrebindVolumeMissing = 311,
        kStoragePrebindVolumeMismatch = 312,
        kStoragePhasePersistenceFailed = 313,
        kStorageInvalidVolumePhase = 314,
        kStorageMapperMissing = 315,
        kStorageMapperBackingUnverified = 316,
        kStorageDeviceFormatStateUnknown = 317,
        kStorageDeviceStillInUse = 318,
        kStorageUnboundMapperPresent = 319,
        kSaveInstanceVolumeBindingFailed = 320,
        kLoadInstanceVolumeBindingFailed = 321,
        kDeleteInstanceVolumeBindingFailed = 322,
        kInvalidInstanceVolumePhase = 323,
        kInstanceVolumeBindingConflict = 324,
        kReserveInstanceVolumeUuidFailed = 325,
        kDeleteInstanceQuarantineFailed = 326,
        kAuditRequestFileChangedSinceShown = 327,
        kAuditRequestFileAddedSinceShown = 328,
        kAuditRequestFileRemovedSinceShown = 329,
        // The only kAuditInstanceRequest code in this stretch; the others are 142 to 146. The
        // codes around it carry the kAuditRequest prefix, so a range starting at 327 mixes both
        // kinds.
        kAuditInstanceRequestChangedSinceShown = 330,
        kAuditRequestShownFilesMissing = 331,
        kAuditRequestFileNotShown = 332,
        kAuditRequestFileRenamedSinceShown = 333,
    };

    using Translator = std::function<QString(const QString&)>;

    // kEmptyNotification, kInfo, no parameters.
    Notification();
    // Later pairs with the same name replace earlier ones. Names the template does not use are
    // kept in Params() and never shown. Throws std::runtime_error "<name> missed: <p1> <p2>..."
    // when a placeholder of the template has no pair.
    Notification(NotificationCode code, NotificationType type,
                 std::initializer_list<std::pair<QString, QVariant>> params = {});
    // Apart from assignment and being moved from, nothing changes a notification once it is built,
    // so the constructor's check that all placeholders have values carries over to copies.
    Notification(const Notification& other);
    // The code and the severity are plain copies, but the map is taken over. A moved-from object
    // still reports its old code while its values may be gone, so assign to it before rendering it
    // again.
    Notification(Notification&& other) noexcept;
    Notification& operator=(const Notification& other);
    Notification& operator=(Notification&& other) noexcept;
    // Not virtual: an object of a derived class must not be deleted through a Notification
    // pointer.
    ~Notification();

    // Gives back the number as it was passed in, even one that has no table row, so a switch over
    // it needs a default branch.
    NotificationCode Code() const { return code_; }
    NotificationType Type() const { return type_; }
    // The reference points into this object: it ends with the object, and an assignment to the
    // object changes what it shows. Do not keep it from a temporary; copy the map instead, which
    // is cheap.
    const QHash<QString, QVariant>& Params() const { return params_; }

    // The English text: the template with every placeholder replaced by its value's text.
    QString DefaultText() const;
    // The translator's text for the template's percent form ("%1", "%2", ... numbered in order of
    // appearance), filled with the values by marker number; DefaultText() without a translator.
    QString Localized() const;
    // Installs (or, with an empty function, removes) the process-wide translator hook.
    static void SetTranslator(Translator translator);

private:
    // Supplies the name for the constructor's exception text. Its fallback for an unknown code
    // does not show up there, because a code without a row demands no parameters.
    static QString CodeToString(NotificationCode code);
    // The raw template with its "{name}" placeholders, or a fixed text for a code without a row.
    // That text has no placeholders, so rendering it needs no values.
    QString TemplateString() const;
    // Reads the demanded names out of the template itself, so there is no second list to keep in
    // step. The other side of this is that adding or renaming a placeholder in the table makes
    // each construction of that code throw until its call site passes the new name.
    static QList<QString> GetRequiredParams(NotificationCode code);
    // Lists names in order of appearance, repeats included. It must recognise exactly the
    // placeholders that ToPercentFormat replaces: one skipped by only one of the two would shift
    // all later values to the wrong marker.
    static QList<QString> ExtractParamOrder(const QString& text);
    static QString ToPercentFormat(const QString& text);
    // Not static, unlike its helpers, because it looks the values up in params_. A value that
    // QVariant cannot convert to a string comes out as empty text.
    QString FillParams(QString text, const QList<QString>& names) const;

    NotificationCode code_ = kEmptyNotification;
    // Informational by default, so that an object nobody has filled is not taken for an error.
    NotificationType type_ = kInfo;
    // A hash keeps no order, so the order of values in the text comes from the template and not
    // from the order of the pairs given to the constructor.
    QHash<QString, QVariant> params_;

    // One hook for the whole process. As no text is cached, a notification built before the hook
    // was installed is also translated when Localized() is called afterwards.
    static Translator translate_;
};

// Fills *out with `notice` when `out` is given and returns false, so that the failing path of a
// function with a notice output reads `return Fail(out, notice);`.
inline bool Fail(Notification* out, const Notification& notice) {
    // A null pointer means the caller wants only the result. Otherwise the whole previous notice
    // is replaced, parameters included, so of several failures written to one output the last one
    // stays.
    if (out != nullptr) {
        *out = notice;
    }
    return false;
}

// An error notice of `code` with its parameters.
inline Notification ErrorNotice(Notification::NotificationCode code,
                                std::initializer_list<std::pair<QString, QVariant>> params = {}) {
    // Runs the checking constructor, so it throws std::runtime_error when `params` lacks a name
    // that the template uses.
    return Notification(code, Notification::kError, params);
}

// The same with an error notice of `code` and its parameters.
inline bool Fail(Notification* out, Notification::NotificationCode code,
                 std::initializer_list<std::pair<QString, QVariant>> params = {}) {
    // The notice is built before the pointer is looked at. A missing parameter therefore throws
    // even when `out` is null, and a caller that discards the notice still has to pass all the
    // values.
    return Fail(out, ErrorNotice(code, params));
}

// The enumerator name of `code` ("kEmptyNotification" for 0, "kHttpResponseError" for 1, ...),
// from the same table as the templates; an empty text for a value outside 0..332.
VESTA_COMMON_EXPORT QString NotificationCodeName(std::int32_t code);

}  // namespace vesta

// Lets a Notification be stored in a QVariant and take part in Qt's meta-type system. The macro
// has to stand outside the namespace with the qualified name, and it relies on the public default
// constructor, copy constructor and destructor, so none of these may be removed or made private.
Q_DECLARE_METATYPE(vesta::Notification)
