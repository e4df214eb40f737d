// The check of a received body against the length the reply's head declared.
#include "common/HttpBody.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

using vesta::BodyCutShort;
using vesta::DeclaredBody;

// As the rows show, `head` holds the status, the declared length, the content coding and the
// transfer coding, in that order. Empty braces stand for a header that was not sent.
struct Row {
    const char* name;
    DeclaredBody head;
    qint64 received;
    bool cut;
};

// A body counts as cut only when a usable length was declared and fewer bytes came. The row with
// blanks expects true at 99 of 100, which proves the blanks are dropped: an unreadable length such
// as "ten" gives false.
const Row kRows[] = {
    {"fewer bytes than announced", {200, "100", {}, {}}, 2, true},
    {"none of the announced bytes", {200, "100", {}, {}}, 0, true},
    {"an error status's body cut short", {500, "100", {}, {}}, 2, true},
    {"all the announced bytes", {200, "100", {}, {}}, 100, false},
    {"an empty body announced empty", {200, "0", {}, {}}, 0, false},
    {"announced with blanks around", {200, " 100 ", {}, {}}, 99, true},
    {"identity coding is no coding", {200, "100", "identity", {}}, 2, true},
    {"no length: ended by the close", {200, {}, {}, {}}, 2, false},
    {"a length that is no number", {200, "ten", {}, {}}, 2, false},
    {"a negative length", {200, "-1", {}, {}}, 0, false},
    {"a coded body is received decoded", {200, "100", "gzip", {}}, 2, false},
    {"chunks decide the length", {200, "100", {}, "chunked"}, 2, false},
    {"204 has no body", {204, "100", {}, {}}, 0, false},
    {"304 has no body", {304, "100", {}, {}}, 0, false},
    {"1xx has no body", {101, "100", {}, {}}, 0, false},
};

TEST(BodyCutShort, ComparesTheBytesReceivedWithAPlainDeclaredLength) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BodyCutShort(row.head, row.received), row.cut);
    }
}

// A reply's head is read by its header names.
struct FakeReply {
    // Every header but the length reads as empty, so the reply has neither a content coding nor
    // chunks and the length applies.
    QByteArray rawHeader(const QByteArray& name) const {
        return name == "Content-Length" ? QByteArray("100") : QByteArray();
    }
};

TEST(BodyCutShort, ReadsAReplysHead) {
    EXPECT_TRUE(BodyCutShort(FakeReply(), 200, 2));
    EXPECT_FALSE(BodyCutShort(FakeReply(), 200, 100));
}

}  // namespace
