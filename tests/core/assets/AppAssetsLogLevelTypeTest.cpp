// The application assets register "LogLevel" as a meta-type name at construction, not before.
// A program of its own: nothing else in it may construct the assets first.

#include <gtest/gtest.h>

#include <QMetaType>
#include <QTemporaryDir>

#include "core/assets/AppAssetsImpl.h"

namespace vesta {
namespace {

TEST(AppAssetsMetaTypes, LogLevelResolvesOnlyAfterConstruction) {
    EXPECT_FALSE(QMetaType::fromName("LogLevel").isValid());
    EXPECT_FALSE(QMetaType::fromName("TrustedServerInfo").isValid());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    { AppAssetsImpl assets(dir.filePath(QStringLiteral("meta.db"))); }
    const struct {
        const char* name;
        QMetaType type;
    } rows[] = {
        {"LogLevel", QMetaType::fromType<LogLevel>()},
        {"vesta::LogLevel", QMetaType::fromType<LogLevel>()},
        {"TrustedServerInfo", QMetaType::fromType<TrustedServerInfo>()},
        {"vesta::TrustedServerInfo", QMetaType::fromType<TrustedServerInfo>()},
        {"ErrorInfo", QMetaType::fromType<Notification>()},
        {"vesta::ErrorInfo", QMetaType::fromType<Notification>()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QMetaType::fromName(row.name), row.type);
    }
}

}  // namespace
}  // namespace vesta
