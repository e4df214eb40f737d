/*
 * Pins the shape of the SDK's record types: the value and type a field starts with, the order in
 * which fields are declared, and the names under which Qt's meta-type registry finds a type.
 * Defaults are compared at run time as pairs of QVariants, while field order is checked by the
 * compiler, with a few reads on top. The name checks look into a registry shared by the whole
 * process, so they depend on what was registered before them. RegisterAppAssetsMetaTypes must not
 * have run in the process before the last test starts, because that test first expects its names
 * to be unknown and then calls it.
 */
#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariant>
#include <string>
#include <type_traits>
#include <vector>

#include "core/sdk/SdkRecords.h"

namespace vesta {
namespace {

// The rows below cast the enumerators to int, which would hide a different underlying type, so the
// type itself is pinned at compile time.
static_assert(std::is_same_v<std::underlying_type_t<LogLevel>, int>);

// QVariant lets int, bool, 64-bit and string-list fields share one table and carries the type of
// the value along with the value.
struct Default {
    // Printed when a row fails; the loop does not look at it otherwise.
    const char* field;
    // Takes its type from the field itself, so a changed declaration in the record changes the
    // type stored here.
    QVariant got;
    // Has to be written in the exact type of the field, since the types are compared too: 0 for an
    // int, false for a bool, std::int64_t{0} for a 64-bit field.
    QVariant want;
};

// The default of every field that is not an empty text or list.
TEST(SdkRecords, Defaults) {
    // A const object without an initialiser compiles only if its members have defaults of their
    // own. An int field that lost its default would therefore stop the build here instead of being
    // read uninitialised below.
    const DomainInfo d;
    // is_master is an int in this record and starts at -1, apart from both 0 and 1. AuditInfo has
    // a field of the same name that is a bool and starts at false.
    const InstanceApplyFileInfo f;
    const InstanceInfo i;
    const AuditInfo a;
    const MessageInfo m;
    const EncryptRecordInfo e;
    const TransferRecordInfo t;
    // A default record is not a zero-filled one: domain_type and direction start at 1 and the
    // apply file's is_master at -1. The 64-bit values go through fromValue because std::int64_t is
    // long on 64-bit Linux, and QVariant has no constructor for long. Lists of records are entered
    // by their size, so an empty one shows as int 0.
    const std::vector<Default> rows = {
        {"DomainInfo.pay_type", d.pay_type, 0},
        {"DomainInfo.domain_type", d.domain_type, 1},
        {"DomainInfo.visible_users", static_cast<int>(d.visible_users.size()), 0},
        {"DomainInfo.status", d.status, 0},
        {"DomainInfo.sync_status", d.sync_status, 0},
        {"DomainInfo.is_archived", d.is_archived, 0},
        {"DomainInfo.created_at", QVariant::fromValue(d.created_at),
         QVariant::fromValue(std::int64_t{0})},
        {"DomainInfo.updated_at", QVariant::fromValue(d.updated_at),
         QVariant::fromValue(std::int64_t{0})},
        {"InstanceApplyFileInfo.file_size", QVariant::fromValue(f.file_size),
         QVariant::fromValue(std::uint64_t{0})},
        {"InstanceApplyFileInfo.is_master", f.is_master, -1},
        {"InstanceApplyFileInfo.argv_spec.argv", f.argv_spec.argv, QStringList()},
        {"InstanceApplyFileInfo.argv_spec.match_mode", f.argv_spec.match_mode, 0},
        {"InstanceApplyFileInfo.argv_spec.arg_file_indexes",
         static_cast<int>(f.argv_spec.arg_file_indexes.size()), 0},
        {"InstanceInfo.total_run_time", i.total_run_time, 0},
        {"InstanceInfo.volumn_size", QVariant::fromValue(i.volumn_size),
         QVariant::fromValue(std::int64_t{0})},
        {"InstanceInfo.status", i.status, 0},
        {"InstanceInfo.sync_status", i.sync_status, 0},
        {"InstanceInfo.created_at", QVariant::fromValue(i.created_at),
         QVariant::fromValue(std::int64_t{0})},
        {"InstanceInfo.acl_files", static_cast<int>(i.acl_files.size()), 0},
        {"InstanceInfo.keelson_domain_id", i.keelson_domain_id, 0},
        {"InstanceInfo.expire_at", QVariant::fromValue(i.expire_at),
         QVariant::fromValue(std::int64_t{0})},
        {"AuditInfo.file_size", QVariant::fromValue(a.file_size),
         QVariant::fromValue(std::uint64_t{0})},
        {"AuditInfo.is_master", a.is_master, false},
        {"AuditInfo.status", a.status, 0},
        {"AuditInfo.apply_time", QVariant::fromValue(a.apply_time),
         QVariant::fromValue(std::int64_t{0})},
        {"AuditInfo.expire_time", QVariant::fromValue(a.expire_time),
         QVariant::fromValue(std::int64_t{0})},
        {"MessageInfo.type", m.type, 0},
        {"MessageInfo.time", QVariant::fromValue(m.time), QVariant::fromValue(std::int64_t{0})},
        {"MessageInfo.read_status", m.read_status, 0},
        {"MessageInfo.created_at", QVariant::fromValue(m.created_at),
         QVariant::fromValue(std::int64_t{0})},
        {"EncryptRecordInfo.id", QVariant::fromValue(e.id), QVariant::fromValue(std::int64_t{0})},
        {"EncryptRecordInfo.size", QVariant::fromValue(e.size),
         QVariant::fromValue(std::int64_t{0})},
        {"EncryptRecordInfo.created_at", QVariant::fromValue(e.created_at),
         QVariant::fromValue(std::int64_t{0})},
        {"EncryptRecordInfo.ok", e.ok, false},
        {"TransferRecordInfo.id", QVariant::fromValue(t.id), QVariant::fromValue(std::int64_t{0})},
        {"TransferRecordInfo.direction", t.direction, 1},
        {"TransferRecordInfo.size", QVariant::fromValue(t.size),
         QVariant::fromValue(std::int64_t{0})},
        {"TransferRecordInfo.bytes", QVariant::fromValue(t.bytes),
         QVariant::fromValue(std::int64_t{0})},
        {"TransferRecordInfo.started_at", QVariant::fromValue(t.started_at),
         QVariant::fromValue(std::int64_t{0})},
        {"TransferRecordInfo.finished_at", QVariant::fromValue(t.finished_at),
         QVariant::fromValue(std::int64_t{0})},
        {"TransferRecordInfo.status", t.status, 0},
        {"LogLevel::Debug", static_cast<int>(LogLevel::Debug), 0},
        {"LogLevel::Info", static_cast<int>(LogLevel::Info), 1},
        {"LogLevel::Warning", static_cast<int>(LogLevel::Warning), 2},
        {"LogLevel::Error", static_cast<int>(LogLevel::Error), 3},
    };
    // The checks do not abort the test, so one run reports all rows that differ.
    for (const Default& row : rows) {
        // QVariant compares numbers of different types by value: int 0 equals std::int64_t 0 here,
        // and this line alone would accept either.
        EXPECT_EQ(row.got, row.want) << row.field;
        // Same type as well as value: a field declared with the wrong width shows here.
        EXPECT_EQ(row.got.metaType(), row.want.metaType()) << row.field;
    }
    // A selection of text fields from four of the records. The list holds pointers of one type, so
    // a listed field that stops being a QString breaks the build, and no text is copied.
    for (const QString* text :
         {&d.domain_code, &d.name, &d.public_key, &d.private_key, &d.description, &d.creator,
          &d.creator_name, &d.creator_display_name, &i.instance_code, &i.domain_code, &i.name,
          &i.volumn_id, &i.disk_partition, &i.creator, &f.argv_spec_hash, &t.transfer_id}) {
        // True for a null QString as well as an empty one, so a default may be either.
        EXPECT_TRUE(text->isEmpty());
    }
}

// Designated initialisers must follow declaration order, so this compiles only while every
// record keeps the field order the SDK's callers build them in.
TEST(SdkRecords, FieldOrder) {
    // Built first because the domain below takes it into its visible_users list.
    const VisibleUserInfo user{
        .account = "acc", .auth_user_id = "uid", .auth_user_name = "uname", .display_name = "acc"};
    // Designated initialisers may leave fields out, so a new field in a record need not break this
    // test, while a renamed, removed or reordered one does. They also need an aggregate: giving a
    // record a constructor would stop the build.
    const DomainInfo domain{.domain_code = "TMP_D1",
                            .name = "n",
                            .public_key = "pk",
                            .private_key = "sk",
                            .description = "d",
                            .pay_type = 2,
                            .domain_type = 1,
                            .visible_users = {user},
                            .status = 1,
                            .sync_status = 0,
                            .is_archived = 0,
                            .creator = "c",
                            .creator_name = "cn",
                            .creator_display_name = "cd",
                            .created_at = 1,
                            .updated_at = 2};
    // The empty braces give the nested spec its own defaults. The hash belongs to the record and
    // sits beside the spec, not inside it.
    const InstanceApplyFileInfo file{.file_name = "a",
                                     .file_path = "/a",
                                     .file_code = "fc",
                                     .file_hash = "h",
                                     .file_size = 3,
                                     .is_master = 1,
                                     .argv_spec = {},
                                     .argv_spec_hash = "sh"};
    // Takes the apply file above into acl_files, so a change to that record's layout reaches this
    // one too.
    const InstanceInfo instance{.instance_code = "TMP_I",
                                .domain_code = "D",
                                .name = "i",
                                .total_run_time = 60,
                                .volumn_id = "v",
                                .volumn_size = 10,
                                .disk_partition = "p",
                                .creator = "c",
                                .status = 0,
                                .sync_status = 0,
                                .created_at = 1,
                                .acl_files = {file},
                                .keelson_domain_id = 4,
                                .expire_at = 5};
    const AuditInfo audit{.apply_code = "A",
                          .applicant = "u",
                          .file_code = "f",
                          .file_name = "n",
                          .file_hash = "h",
                          .file_size = 1,
                          .is_master = true,
                          .status = 1,
                          .apply_time = 2,
                          .instance_code = "I",
                          .expire_time = 3,
                          .reason = "why"};
    const MessageInfo message{.recipient = "r",
                              .message_code = "m",
                              .content = "c",
                              .type = 1,
                              .time = 2,
                              .read_status = 1,
                              .created_at = 3};
    const UserInfo user_info{
        .user_id = "u", .user_name = "n", .access_token = "a", .refresh_token = "r"};
    const TrustedServerInfo server{.server_url = "https://s", .info = "i"};
    const EncryptRecordInfo encrypt{.id = 0,
                                    .domain_code = "D",
                                    .src_path = "/s",
                                    .dst_path = "/s.sealed",
                                    .size = 1,
                                    .created_at = 2,
                                    .ok = true,
                                    .error = ""};
    const TransferRecordInfo transfer{.id = 0,
                                      .transfer_id = "t",
                                      .direction = 2,
                                      .file_path = "/f",
                                      .file_name = "f",
                                      .size = 1,
                                      .bytes = 1,
                                      .room_code = "r",
                                      .domain_code = "D",
                                      .instance_code = "I",
                                      .started_at = 1,
                                      .finished_at = 2,
                                      .status = 3,
                                      .error = ""};
    // Reads through the list: the text was set on the user record and must have come along when
    // that record was copied into the domain.
    EXPECT_EQ(domain.visible_users.at(0).display_name, QStringLiteral("acc"));
    // The same for the apply file inside the instance, read at its last field.
    EXPECT_EQ(instance.acl_files.at(0).argv_spec_hash, QStringLiteral("sh"));
    EXPECT_TRUE(audit.is_master);
    EXPECT_EQ(audit.reason, QStringLiteral("why"));
    EXPECT_EQ(message.created_at, 3);
    EXPECT_EQ(user_info.refresh_token, QStringLiteral("r"));
    EXPECT_EQ(server.info, QStringLiteral("i"));
    EXPECT_TRUE(encrypt.ok);
    EXPECT_EQ(transfer.status, 3);
}

// Calls no registration itself, so the names must already be in the registry when the tests start.
// The namespace is part of a type's own name in Qt, which means the plain form has to be
// registered as a second name.
TEST(SdkRecords, RecordNamesResolveAfterLoad) {
    struct Names {
        const char* qualified;
        const char* plain;
        // Made from the C++ type, without a name lookup, so the expected side does not depend on
        // the names under test.
        QMetaType type;
    };
    for (const Names& n :
         {Names{"vesta::DomainInfo", "DomainInfo", QMetaType::fromType<DomainInfo>()},
          Names{"vesta::InstanceApplyFileInfo", "InstanceApplyFileInfo",
                QMetaType::fromType<InstanceApplyFileInfo>()},
          Names{"vesta::InstanceInfo", "InstanceInfo", QMetaType::fromType<InstanceInfo>()},
          Names{"vesta::AuditInfo", "AuditInfo", QMetaType::fromType<AuditInfo>()},
          Names{"vesta::MessageInfo", "MessageInfo", QMetaType::fromType<MessageInfo>()},
          Names{"vesta::UserInfo", "UserInfo", QMetaType::fromType<UserInfo>()}}) {
        // An unknown name gives an invalid type, which does not equal the valid one expected here.
        EXPECT_EQ(QMetaType::fromName(n.qualified), n.type) << n.qualified;
        EXPECT_EQ(QMetaType::fromName(n.plain), n.type) << n.plain;
        // Both spellings must lead to one id; otherwise Qt would treat the same record as two
        // types, depending on how a signature spells it.
        EXPECT_EQ(QMetaType::fromName(n.plain).id(), QMetaType::fromName(n.qualified).id());
    }
    // Only for direct calls: never registered.
    for (const char* name : {"VisibleUserInfo", "EncryptRecordInfo", "TransferRecordInfo"}) {
        // Looks up the plain names alone; the qualified forms are not checked here.
        EXPECT_FALSE(QMetaType::fromName(name).isValid()) << name;
    }
}

// The application assets' names exist only once their registration ran (their constructor).
TEST(SdkRecords, AppAssetsNamesOnlyAfterTheirRegistration) {
    // Holds only before the first registration in the process. Nothing here takes the names out
    // again, so a second run in the same process would find them and fail.
    for (const char* name : {"LogLevel", "TrustedServerInfo", "ErrorInfo"}) {
        EXPECT_FALSE(QMetaType::fromName(name).isValid()) << name;
    }
    // The same lookups that failed above must succeed from here on.
    RegisterAppAssetsMetaTypes();
    EXPECT_EQ(QMetaType::fromName("LogLevel"), QMetaType::fromType<LogLevel>());
    EXPECT_EQ(QMetaType::fromName("vesta::LogLevel"), QMetaType::fromType<LogLevel>());
    EXPECT_EQ(QMetaType::fromName("TrustedServerInfo"), QMetaType::fromType<TrustedServerInfo>());
    EXPECT_EQ(QMetaType::fromName("vesta::TrustedServerInfo"),
              QMetaType::fromType<TrustedServerInfo>());
    // ErrorInfo is a registered name for the C++ type Notification, so a search for the type name
    // in the sources does not lead to code that uses this one. Renaming either side must keep this
    // pair together.
    EXPECT_EQ(QMetaType::fromName("ErrorInfo"), QMetaType::fromType<Notification>());
    EXPECT_EQ(QMetaType::fromName("vesta::ErrorInfo"), QMetaType::fromType<Notification>());
    // Warning is 2, while a QVariant that cannot deliver the requested type returns a default
    // value, which is 0 and thus Debug. A failed conversion therefore cannot pass as the right
    // answer.
    const QVariant level = QVariant::fromValue(LogLevel::Warning);
    EXPECT_EQ(level.value<LogLevel>(), LogLevel::Warning);
}

}  // namespace
}  // namespace vesta
