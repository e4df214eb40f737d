// Session settings stored in the domain database's "meta" table.

#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "core/db/DomainRecords.h"
#include "core/db/UserConfig.h"

namespace vesta::db::testing {
namespace {

// Exercises UserConfig over the `meta` table: settings written with SetUserConfig come back from
// GetUserConfig as the same Unicode text, and a repeated key replaces its row. Later steps break
// the storage on purpose, first with a trigger that aborts inserts, then by dropping the table, so
// the order of the steps matters. The end covers a config without a database, where a write is
// ignored and a read gives an empty string.
TEST_F(DbTest, UserConfigStoresUtf8Settings) {
    auto db = OpenDb("user.db");
    ASSERT_TRUE(CreateDomainDbSchema(*db));
    Context context;
    context.access_token = "token-1";
    UserConfig config(context, db.get());
    context.access_token = "token-2";  // a later change does not reach the copy
    EXPECT_EQ(config.GetUserAccessToken(), "token-1");

    EXPECT_EQ(config.GetUserConfig("never-written"), "");
    struct Case {
        QString key;
        QString value;
    } cases[] = {
        {"last_sync_time", "1700000000"},
        {QString::fromUtf8("\xE5\x90\x8C\xE6\xAD\xA5 key"),
         QString::fromUtf8("v\xC3\xA4lue \xF0\x9F\x94\x91")},
        {"empty", ""},
        {"", "value under an empty key"},
    };
    // All pairs are written before the first one is read, so a key that overwrote another, such as
    // the empty key, would show in the second loop.
    for (const auto& c : cases) {
        config.SetUserConfig(c.key, c.value);
    }
    for (const auto& c : cases) {
        EXPECT_EQ(config.GetUserConfig(c.key), c.value) << c.key.toStdString();
    }
    config.SetUserConfig("last_sync_time", "1700000099");
    EXPECT_EQ(config.GetUserConfig("last_sync_time"), "1700000099");
    auto rows =
        db->GetAllObjects<Meta>(kMetaTable, Condition::Equal("vesta_key", "last_sync_time"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);  // replaced, not added
    EXPECT_EQ((*rows)[0].vesta_value, Bytes("1700000099"));

    // Reads fail silently (empty), writes keep the old value.
    ASSERT_TRUE(
        db->Execute("CREATE TRIGGER no_write BEFORE INSERT ON meta "
                    "BEGIN SELECT RAISE(ABORT, 'forbidden by test'); END"));
    config.SetUserConfig("last_sync_time", "1");
    EXPECT_EQ(config.GetUserConfig("last_sync_time"), "1700000099");
    ASSERT_TRUE(db->Execute("DROP TABLE meta"));
    EXPECT_EQ(config.GetUserConfig("last_sync_time"), "");

    UserConfig closed(context, nullptr);
    closed.SetUserConfig("k", "v");
    EXPECT_EQ(closed.GetUserConfig("k"), "");
}

}  // namespace
}  // namespace vesta::db::testing
