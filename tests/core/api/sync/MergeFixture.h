#pragma once
// The replies of the stored merge fixture and how they are applied and compared. The fixture
// program (MergeFixtureGen.cpp) applies the "earlier" replies to a new keyed database and keeps
// that file as "merge_before.db", then applies the "later" replies to a copy and records every
// domain, visible-user and message row of the result in "merge_after.rows". The merge test
// applies the later replies to a copy of "merge_before.db" with today's code and compares.
// The replies cover new rows, updates, deletions (also of the message with the largest id, whose
// id a later new message takes again), absent and empty visible-user lists, a code sent twice in
// one reply and a reply that fails on its last object and is rolled back.
// Only the updaters' public face and DoUpdate are used, so that older builds compile this too.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "core/api/sync/DomainUpdaters.h"
#include "core/api/sync/MessageListUpdater.h"
#include "core/db/Database.h"

namespace vesta::test::merge_fixture {

// The fixture's key: a test file's key, not a product secret.
inline constexpr char kCipherKey[] = "merge-fixture-cipher-key";
inline constexpr char kRecipient[] = "u-fixture";

class DomainMerger : public DomainChangesUpdater {
public:
    explicit DomainMerger(db::Database* db)
        : DomainChangesUpdater(db, nullptr, QStringLiteral("http://127.0.0.1:9")) {}
    using DomainChangesUpdater::DoUpdate;
};

class MessageMerger : public MessageListUpdater {
public:
    explicit MessageMerger(db::Database* db)
        : MessageListUpdater(db, nullptr, QStringLiteral("http://127.0.0.1:9"),
                             QString::fromLatin1(kRecipient), 2, -1) {}
    using MessageListUpdater::DoUpdate;
};

inline QJsonObject User(const QString& id) {
    return QJsonObject{{"authUserId", id},
                       {"userDisplayName", QStringLiteral("User ") + id},
                       {"authUserName", QStringLiteral("name-") + id}};
}

// A server domain; `users` null leaves "visibleUsers" out.
inline QJsonObject DomainObject(const QString& code, const QString& name,
                                const QJsonValue& users = QJsonArray()) {
    QJsonObject o{{"domainCode", code},
                  {"domainName", name},
                  {"domainPubKey", QStringLiteral("04") + code.toLower() + QStringLiteral("ab")},
                  {"domainStatus", 1},
                  {"remarks", QStringLiteral("about ") + name},
                  {"createTime", "2024-01-02 03:04:05"},
                  {"updateTime", "2024-02-03 04:05:06"}};
    if (!users.isNull()) {
        o.insert(QStringLiteral("visibleUsers"), users);
    }
    return o;
}

inline QJsonObject DeletedDomain(const QString& code) {
    return QJsonObject{{"domainCode", code}, {"isDeleted", 1}};
}

inline QJsonObject MessageObject(const QString& code, int is_read = 0,
                                 const char* time = "2024-03-04 05:06:07") {
    return QJsonObject{{"messageCode", code},
                       {"message", QStringLiteral("text of ") + code},
                       {"isRead", is_read},
                       {"createTime", time}};
}

inline QJsonObject DeletedMessage(const QString& code) {
    return QJsonObject{{"messageCode", code}, {"isDeleted", 1}};
}

// One reply: which updater takes it and its "data".
struct Reply {
    bool messages;
    QJsonArray data;
};

inline std::vector<Reply> EarlierReplies() {
    QJsonArray domains;
    for (int i = 1; i <= 5; ++i) {
        const QString code = QStringLiteral("D%1").arg(i, 2, 10, QLatin1Char('0'));
        domains.append(DomainObject(
            code, QStringLiteral("Domain ") + code,
            QJsonArray{User(code + QStringLiteral("-a")), User(code + QStringLiteral("-b"))}));
    }
    QJsonArray messages;
    for (int i = 1; i <= 12; ++i) {
        messages.append(MessageObject(QStringLiteral("M%1").arg(i, 2, 10, QLatin1Char('0'))));
    }
    return {
        {false, domains},
        {true, messages},
        // The largest id goes and the next new message takes it again.
        {true, QJsonArray{DeletedMessage("M12"), MessageObject("M05", 1), MessageObject("M13")}},
    };
}

inline std::vector<Reply> LaterReplies() {
    return {
        {false,
         QJsonArray{
             DomainObject("D02", "Domain D02 renamed",
                          QJsonArray{User("D02-a"), User("D02-c"), User("D02-d")}),
             DeletedDomain("D04"),
             DomainObject("D06", "Domain D06", QJsonArray{User("D06-a"), User("D06-b")}),
             DomainObject("D01", "Domain D01", QJsonArray()),
             DomainObject("D05", "Domain D05 kept users", QJsonValue::Null),
             DomainObject("D07", "Domain D07", QJsonArray{User("D07-a"), User("D07-b")}),
             DeletedDomain("D99"),
         }},
        {true, QJsonArray{MessageObject("N01"), MessageObject("N02", 1, "2024-05-06 07:08:09"),
                          MessageObject("M03", 1), MessageObject("N03"), DeletedMessage("N03"),
                          MessageObject("N04"), DeletedMessage("M02"), MessageObject("N05"),
                          MessageObject("N01", 1), DeletedMessage("X99"), MessageObject("N06")}},
        // Rolled back as a whole: nothing of it stays.
        {true, QJsonArray{MessageObject("R01"), DeletedMessage("N06"),
                          MessageObject("R02", 0, "not a time")}},
        {false, QJsonArray{DomainObject("D08", "Domain D08", QJsonArray{User("D08-a")}),
                           DomainObject("D09", "Domain D09", QJsonArray{User("D09-a")}),
                           QJsonObject{{"domainCode", "D10"}}}},
        {true, QJsonArray{DeletedMessage("N06"), MessageObject("N07")}},
    };
}

// Applies the replies in order; the returned list says for each whether it committed.
inline std::vector<bool> Apply(db::Database* db, const std::vector<Reply>& replies) {
    std::vector<bool> committed;
    DomainMerger domains(db);
    MessageMerger messages(db);
    for (const Reply& reply : replies) {
        const QJsonObject root{{"data", reply.data}};
        committed.push_back(reply.messages ? messages.DoUpdate(root) : domains.DoUpdate(root));
    }
    return committed;
}

// Every row of the domain, visible-user and message tables as text, one line a row, ascending by
// id: "<table>|<column>=<value>|...". Empty when a table cannot be read.
inline std::vector<std::string> DumpRows(db::Database* db) {
    std::vector<std::string> lines;
    for (const char* table : {"domain", "visible_user", "message"}) {
        const auto columns = db->Query(std::string("PRAGMA table_info(\"") + table + "\")");
        const auto rows = db->Query(std::string("SELECT * FROM \"") + table + "\" ORDER BY id");
        if (!columns || !rows) {
            return {};
        }
        for (const auto& row : *rows) {
            std::string line = table;
            for (std::size_t i = 0; i < row.size() && i < columns->size(); ++i) {
                line += "|" + (*columns)[i][1].Text() + "=";
                const db::Value& v = row[i];
                if (v.IsInteger()) {
                    line += std::to_string(v.Integer());
                } else if (v.IsText()) {
                    line += "'" + v.Text() + "'";
                } else if (v.IsBlob()) {
                    line += std::string("x").append(std::to_string(v.Bytes().size()));
                } else {
                    line += "NULL";
                }
            }
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace vesta::test::merge_fixture
