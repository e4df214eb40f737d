// The reporting layer's building blocks on their own: JSON values, the DSN, envelope framing, the
// scope's ring and the outbox files.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "app/crash/Envelope_p.h"
#include "app/crash/Reporting.h"
#include "app/crash/Scope_p.h"
#include "app/crash/Transport_p.h"

#include <limits>
#include <string>

namespace crash = coffrel::crash;
using crash::Value;

namespace {

const std::string kLongUtf8Json = "\"é\\\"\\u001f" + std::string(300, 'x') + "\\n\"";

struct JsonCase {
    const char* name;
    Value value;
    const char* json;
};

class ValueJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(ValueJson, WritesCompactJsonWithDoublesKeptApart) {
    EXPECT_EQ(GetParam().value.toJson().toStdString(), GetParam().json);
}

Value object(std::initializer_list<std::pair<const QString, Value>> members) {
    return Value(Value::Object(members));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ValueJson,
    ::testing::Values(
        JsonCase{"null", Value(), "null"}, JsonCase{"true", Value(true), "true"},
        JsonCase{"int", Value(42), "42"},
        JsonCase{"int_min", Value(std::numeric_limits<std::int32_t>::min()), "-2147483648"},
        JsonCase{"integral_double", Value(3000000000.0), "3e+09"},
        JsonCase{"small_integral_double", Value(2.0), "2.0"},
        JsonCase{"fraction", Value(0.1), "0.1"},
        JsonCase{"nan", Value(std::numeric_limits<double>::quiet_NaN()), "null"},
        JsonCase{"infinity", Value(std::numeric_limits<double>::infinity()), "null"},
        JsonCase{"escapes", Value(QString("a\"b\\c\nd\te\x01/")), R"("a\"b\\c\nd\te\u0001/")"},
        JsonCase{"utf8", Value(QString::fromUtf8("界 é")), "\"界 é\""},
        // Past the writer's 256-byte buffer, with escapes among non-ASCII text.
        JsonCase{"long_utf8_with_escapes",
                 Value(QString::fromUtf8("é\"\x1f") + QString(300, u'x') + QStringLiteral("\n")),
                 kLongUtf8Json.c_str()},
        JsonCase{"format_directives", Value("%s %n %d"), "\"%s %n %d\""},
        JsonCase{"list", Value(Value::List{1, "x", Value()}), R"([1,"x",null])"},
        JsonCase{"object_sorted",
                 object({{"b", 1}, {"a", object({{"c", false}})}, {"e", Value(Value::List{})}}),
                 R"({"a":{"c":false},"b":1,"e":[]})"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Value, CopiesDoNotSeeLaterChanges) {
    Value a;
    a.insert("k", 1);
    Value b = a;
    b.insert("k", 2);
    b.append(3);  // not a list: stays an object, append makes no list of it
    EXPECT_EQ(a.value("k").toInt(), 1);
    EXPECT_EQ(b.value("k").toInt(), 2);
    a.remove("k");
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(b.size(), 1);
}

struct DsnCase {
    const char* name;
    const char* dsn;
    bool valid;
    const char* endpoint;
};

class DsnParsing : public ::testing::TestWithParam<DsnCase> {};

TEST_P(DsnParsing, GivesTheEnvelopeEndpointOrNothing) {
    const auto dsn = crash::detail::parseDsn(GetParam().dsn);
    ASSERT_EQ(dsn.has_value(), GetParam().valid);
    if (dsn) {
        EXPECT_EQ(dsn->envelopeUrl().toString().toStdString(), GetParam().endpoint);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DsnParsing,
    ::testing::Values(
        DsnCase{"https", "https://7c1e9a3f2b8d4e6a9f0c1b2d3e4f5a6b@reports.example.invalid/19",
                true, "https://reports.example.invalid/api/19/envelope/"},
        DsnCase{"port_and_path", "http://abc123@127.0.0.1:18084/sub/dir/7", true,
                "http://127.0.0.1:18084/sub/dir/api/7/envelope/"},
        DsnCase{"secret_ignored", "http://abc:secret@host/5", true, "http://host/api/5/envelope/"},
        DsnCase{"trailing_slash", "http://abc@host/5/", true, "http://host/api/5/envelope/"},
        DsnCase{"ipv6", "http://abc@[::1]:9000/5", true, "http://[::1]:9000/api/5/envelope/"},
        // The build setting's default and the forms the tests and benchmarks use.
        DsnCase{"build_default", "http://5e2f0c7a91d34b6e8a0f1c2d3b4e5f60@127.0.0.1:18084/19", true,
                "http://127.0.0.1:18084/api/19/envelope/"},
        DsnCase{"tests_http", "http://0123456789abcdef0123456789abcdef@127.0.0.1:40123/19", true,
                "http://127.0.0.1:40123/api/19/envelope/"},
        DsnCase{"tests_https", "https://0123456789abcdef0123456789abcdef@127.0.0.1:40123/19", true,
                "https://127.0.0.1:40123/api/19/envelope/"},
        // An empty path segment would give "//" in the envelope address.
        DsnCase{"empty_segment_before_project", "http://key@host//19", false, ""},
        DsnCase{"empty_segment_inside_path", "https://key@host/a//7", false, ""},
        DsnCase{"empty_segment_after_project", "http://abc@host/5//", false, ""},
        DsnCase{"empty", "", false, ""}, DsnCase{"not_a_url", "not a dsn", false, ""},
        DsnCase{"other_scheme", "ftp://abc@host/5", false, ""},
        DsnCase{"no_key", "http://host/5", false, ""},
        DsnCase{"key_breaks_header", "http://a%2Cb@host/5", false, ""},
        DsnCase{"no_host", "http://abc@/5", false, ""},
        DsnCase{"no_project", "http://abc@host", false, ""},
        DsnCase{"project_not_a_number", "http://abc@host/x", false, ""},
        DsnCase{"query", "http://abc@host/5?x=1", false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The collector address this build was configured with: empty (reporting off) or usable.
TEST(Dsn, TheBuildSettingIsEmptyOrParses) {
    const QString dsn = QStringLiteral(COFFREL_SENTRY_DSN);
    if (!dsn.trimmed().isEmpty()) {
        EXPECT_TRUE(crash::detail::parseDsn(dsn).has_value()) << COFFREL_SENTRY_DSN;
    }
}

TEST(Dsn, AuthHeaderNamesVersionKeyAndClient) {
    const auto dsn = crash::detail::parseDsn("http://abc123@host/5");
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->authHeader(),
              "Sentry sentry_version=7, sentry_key=abc123, sentry_client=coffrel-crash/1.0.0");
}

TEST(Envelope, ItemLengthCountsPayloadBytesAndHeaderHoldsItsFields) {
    const QByteArray payload = QString::fromUtf8("{\"m\":\"é\\n界\"}\n").toUtf8();
    const QByteArray item = crash::detail::envelopeItem("log", payload, R"({"item_count":1})");
    const qsizetype end = item.indexOf('\n');
    const QJsonObject header = QJsonDocument::fromJson(item.left(end)).object();
    EXPECT_EQ(header["type"].toString(), "log");
    EXPECT_EQ(header["length"].toInt(), payload.size());
    EXPECT_EQ(header["item_count"].toInt(), 1);
    EXPECT_EQ(item.mid(end + 1), payload + '\n');

    const QByteArray id = crash::detail::newEventId();
    EXPECT_EQ(id.size(), 32);
    EXPECT_EQ(QByteArray::fromHex(id).toHex(), id);
    const QByteArray line = crash::detail::envelopeHeader(id, 1714557600123, "http://k@h/1");
    ASSERT_TRUE(line.endsWith('\n'));
    const QJsonObject envelope = QJsonDocument::fromJson(line).object();
    EXPECT_EQ(envelope["event_id"].toString(), QString::fromLatin1(id));
    EXPECT_EQ(envelope["sent_at"].toString(), "2024-05-01T10:00:00.123Z");
    EXPECT_EQ(envelope["dsn"].toString(), "http://k@h/1");
    EXPECT_EQ(envelope["sdk"]["name"].toString(), "coffrel-crash");
    EXPECT_FALSE(
        QJsonDocument::fromJson(crash::detail::envelopeHeader(id, 0, {})).object().contains("dsn"));
}

TEST(Scope, RingKeepsTheLastHundredInOrderAndSnapshotHoldsTheScope) {
    crash::detail::Scope scope;
    scope.reset("r@1", "test");
    for (int i = 0; i < 150; ++i) {
        crash::Breadcrumb b;
        b.message = QString::number(i);
        scope.addBreadcrumb(b);
    }
    const auto kept = scope.breadcrumbs();
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.front().message, "50");
    EXPECT_EQ(kept.back().message, "149");
    EXPECT_GT(kept.back().timestampMs, 0);

    scope.setTag("a", "1");
    scope.setUser(Value(Value::Object{{"id", "u"}}));
    scope.setContext("runtime", Value(Value::Object{{"name", "Qt"}}));
    const Value snapshot = scope.toValue();
    EXPECT_EQ(snapshot.value("release").toString(), "r@1");
    EXPECT_EQ(snapshot.value("environment").toString(), "test");
    EXPECT_EQ(snapshot.value("tags").value("a").toString(), "1");
    EXPECT_EQ(snapshot.value("user").value("id").toString(), "u");
    EXPECT_EQ(snapshot.value("contexts").value("runtime").value("name").toString(), "Qt");
    EXPECT_EQ(snapshot.value("breadcrumbs").size(), 100);
    // The snapshot is plain JSON: it can be written out as it is.
    EXPECT_FALSE(QJsonDocument::fromJson(snapshot.toJson()).isNull());

    Value event;
    event.insert("tags", Value(Value::Object{{"a", "event"}}));
    scope.removeUser();
    scope.applyTo(event);
    EXPECT_EQ(event.value("tags").value("a").toString(), "event");  // the event's own wins
    EXPECT_TRUE(event.value("user").isNull());
    EXPECT_EQ(event.value("breadcrumbs").value("values").size(), 100);
}

TEST(Outbox, FilesArePrivateSortableAndCapped) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int total = crash::detail::Transport::kOutboxLimit + 5;
    QByteArrayList ids;
    for (int i = 0; i < total; ++i) {
        ids << crash::detail::newEventId();
        ASSERT_TRUE(crash::detail::Transport::writeOutbox(
            dir.path(), {ids.back(), crash::detail::envelopeItem("event", "{}"), {}}));
    }
    const QStringList names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), crash::detail::Transport::kOutboxLimit);
    EXPECT_TRUE(names.front().contains(QString::fromLatin1(ids.at(5))));  // the oldest went
    EXPECT_TRUE(names.back().contains(QString::fromLatin1(ids.back())));
    QFile file(QDir(dir.path()).filePath(names.back()));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    const QJsonObject header =
        QJsonDocument::fromJson(content.left(content.indexOf('\n'))).object();
    EXPECT_EQ(header["event_id"].toString(), QString::fromLatin1(ids.back()));
    EXPECT_FALSE(header.contains("dsn"));
}

}  // namespace
