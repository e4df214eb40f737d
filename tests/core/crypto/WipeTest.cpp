// The wiping of secrets let go: the text or bytes are gone from their holder, and a buffer that
// another holder still shares (or a literal's, which is read-only) is left to that holder as it
// was. A wipe that wrote into a shared buffer would break the other holder's key (the session's
// key text is shared with the objects it hands it to).
#include "core/crypto/Wipe.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using vesta::crypto::SecretText;
using vesta::crypto::WipeBytes;
using vesta::crypto::WipeText;

const QString kSecret = QStringLiteral("c2VjcmV0LWtleS10ZXh0");

// A text of its own buffer, as a key read at run time is.
QString OwnCopy(const QString& text) {
    return QString(text.constData(), text.size());
}

// The text with its first characters removed: its data then lies inside its block.
QString FrontRemoved(QString text) {
    text.remove(0, 4);
    return text;
}

TEST(WipeText, LeavesNothingToItsHolderAndSharedBuffersToTheOthers) {
    struct Row {
        const char* name;
        std::function<QString()> make;
        bool shared;  // another holder keeps a share of the buffer
    };
    const Row rows[] = {
        {"own buffer", [] { return OwnCopy(kSecret); }, false},
        {"shared buffer", [] { return OwnCopy(kSecret); }, true},
        {"literal", [] { return QStringLiteral("c2VjcmV0LWtleS10ZXh0"); }, true},
        // Data further in than the block's start (what these write outside the block is checked
        // under valgrind by core_wipe_block_check).
        {"own buffer, front removed", [] { return FrontRemoved(OwnCopy(kSecret)); }, false},
        {"shared buffer, front removed", [] { return FrontRemoved(OwnCopy(kSecret)); }, true},
        {"null", [] { return QString(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString held = row.make();
        const QString other = row.shared ? held : QString();
        const QString expected = OwnCopy(other);
        WipeText(held);
        EXPECT_TRUE(held.isNull());
        EXPECT_EQ(other, expected);
    }
}

TEST(WipeBytes, LeavesNothingToItsHolderAndSharedBuffersToTheOthers) {
    QByteArray held = kSecret.toUtf8();
    const QByteArray other = held;
    WipeBytes(held);
    EXPECT_TRUE(held.isNull());
    EXPECT_EQ(other, kSecret.toUtf8());

    QByteArray literal = QByteArrayLiteral("read-only bytes");
    WipeBytes(literal);
    EXPECT_TRUE(literal.isNull());

    std::vector<std::uint8_t> bytes(other.begin(), other.end());
    WipeBytes(bytes);
    EXPECT_TRUE(bytes.empty());
}

TEST(SecretText, WipesAsItGoesWithoutTouchingAnotherHoldersText) {
    const QString outside = OwnCopy(kSecret);
    {
        const SecretText shared(outside);
        const SecretText own(OwnCopy(kSecret));
        EXPECT_EQ(shared.text, kSecret);
        EXPECT_EQ(own.text, kSecret);
    }
    EXPECT_EQ(outside, kSecret);
}

}  // namespace
