// The committed Chinese catalogues against the sources: lupdate run over the console's sources
// into a catalogue of the test's own finds every text translated in the interface catalogue and
// nothing left over; every translation keeps the markers, rich-text tags and line breaks of its
// source; and every character has a glyph in the font the program draws Chinese text with.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>

#include "TsFile.h"
#include "tests/common/QtPrint.h"

namespace coffrel::test {
namespace {

// The directory comes from a compile definition that must expand to a quoted literal, since
// QStringLiteral takes nothing else. The two paths below are built from this string while statics
// are initialised, so it has to stay above them.
const QString kTranslationsDir = QStringLiteral(COFFREL_TRANSLATIONS_DIR);
const QString kInterfaceTs = kTranslationsDir + QStringLiteral("/qml_zh_cn.ts");
const QString kNoticeTs = kTranslationsDir + QStringLiteral("/notification_zh_cn.ts");

// Entries whose Chinese is the English source itself: names that stay as they are.
struct SameText {
    const char* context;
    const char* source;
};
// A row excuses one context and source pair. The same name shown in another context needs a row of
// its own.
const SameText kSameText[] = {
    {"DomainVisibleUsersCard", "Marrow ID"},
};

bool sameTextAllowed(const TsMessage& message) {
    return std::any_of(std::begin(kSameText), std::end(kSameText), [&](const SameText& row) {
        return message.context == QLatin1String(row.context) &&
               message.source == QString::fromUtf8(row.source);
    });
}

// The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
// After a failed read the caller still goes on with whatever was filled in, so callers assert that
// the result is not empty where an empty one would let their loop pass.
std::vector<TsMessage> readOrFail(const QString& path) {
    std::vector<TsMessage> messages;
    QString error;
    EXPECT_TRUE(readTsFile(path, &messages, &error)) << error.toStdString();
    return messages;
}

// The NUL between the parts keeps pairs apart that would join to the same text: "Ab" with "c" and
// "A" with "bc" would both give "Abc". Nothing but context and source goes into the key, so
// entries that differ elsewhere count as the same text.
QString key(const TsMessage& message) {
    return message.context + QChar(0) + message.source;
}

// One path per line; the empty piece after the final newline is dropped. An unreadable list comes
// back empty, which the callers catch by asserting on the list or on the number of files they
// looked at.
QStringList listedSources() {
    QFile list(QStringLiteral(COFFREL_CATALOGUE_SOURCES));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// lupdate runs once for the suite, and its catalogue and error output are kept in static members
// that the four tests read and do not change.
class InterfaceCoverage : public ::testing::Test {
protected:
    // lupdate over the listed sources into a fresh catalogue; false when it does not run cleanly.
    static void SetUpTestSuite() {
        // Held by pointer so that the directory outlives this function and is removed at a known
        // point, in TearDownTestSuite().
        s_dir = new QTemporaryDir();
        ASSERT_TRUE(s_dir->isValid());
        s_found = s_dir->filePath(QStringLiteral("found_zh_cn.ts"));
        QProcess lupdate;
        // Standard error has to stay apart from the progress text on standard output, because a
        // test searches it for warnings.
        lupdate.setProcessChannelMode(QProcess::SeparateChannels);
        // The leading @ makes lupdate read its source paths from the named file. Locations are
        // left out of the catalogue, as the comparison uses contexts and sources alone.
        lupdate.start(QStringLiteral(COFFREL_LUPDATE),
                      {QStringLiteral("-I"), QStringLiteral(COFFREL_SOURCE_ROOT),
                       u'@' + QStringLiteral(COFFREL_CATALOGUE_SOURCES), QStringLiteral("-ts"),
                       s_found, QStringLiteral("-locations"), QStringLiteral("none")});
        // Three minutes instead of QProcess's default of 30 seconds. The wait also returns false
        // when the program could not be started.
        ASSERT_TRUE(lupdate.waitForFinished(180000)) << "lupdate did not finish";
        // Read before the exit checks so that a failing exit code can be reported together with
        // what lupdate said.
        s_lupdateErrors = QString::fromUtf8(lupdate.readAllStandardError());
        // An exit code means something only after a normal exit, so this check comes first.
        ASSERT_EQ(lupdate.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(lupdate.exitCode(), 0) << s_lupdateErrors.toStdString();
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static QTemporaryDir* s_dir;
    static QString s_found;
    static QString s_lupdateErrors;
};
QTemporaryDir* InterfaceCoverage::s_dir = nullptr;
QString InterfaceCoverage::s_found;
QString InterfaceCoverage::s_lupdateErrors;

TEST_F(InterfaceCoverage, LupdateReadsEverySourceWithoutWarnings) {
    ASSERT_FALSE(listedSources().isEmpty()) << COFFREL_CATALOGUE_SOURCES;
    // Without the repository root as include path every tr() of a native class is reported as
    // "Qualifying with unknown namespace/class".
    EXPECT_FALSE(s_lupdateErrors.contains(QLatin1String("unknown namespace")))
        << s_lupdateErrors.toStdString();
}

// This goes from the sources to the committed catalogue; NoEntryIsLeftOverOrTwice goes the other
// way.
TEST_F(InterfaceCoverage, EveryTextFoundHasAFinishedTranslation) {
    const auto found = readOrFail(s_found);
    const auto committed = readOrFail(kInterfaceTs);
    // With nothing found, the loop below would pass without checking a single text.
    ASSERT_FALSE(found.empty());
    QHash<QString, TsMessage> byKey;
    // A repeated key replaces the earlier entry here; repeats are reported by
    // NoEntryIsLeftOverOrTwice.
    for (const TsMessage& message : committed)
        byKey.insert(key(message), message);
    for (const TsMessage& text : found) {
        const auto entry = byKey.constFind(key(text));
        if (entry == byKey.cend()) {
            ADD_FAILURE() << "no entry for " << describe(text).toStdString();
            continue;
        }
        // A finished translation carries no type attribute in a .ts file, so a type such as
        // "unfinished" fails here.
        EXPECT_TRUE(entry->type.isEmpty())
            << describe(text).toStdString() << " is " << entry->type.toStdString();
        EXPECT_FALSE(entry->translation.isEmpty())
            << describe(text).toStdString() << " has no translation";
        // A translation equal to its source usually means that the English was copied over.
        // "Marrow ID" in DomainVisibleUsersCard passes because kSameText lists that pair.
        if (!sameTextAllowed(*entry)) {
            EXPECT_NE(entry->translation, entry->source)
                << describe(text).toStdString() << " is not translated";
        }
    }
}

TEST_F(InterfaceCoverage, NoEntryIsLeftOverOrTwice) {
    const auto found = readOrFail(s_found);
    const auto committed = readOrFail(kInterfaceTs);
    QSet<QString> foundKeys;
    for (const TsMessage& text : found)
        foundKeys.insert(key(text));
    QSet<QString> seen;
    for (const TsMessage& entry : committed) {
        EXPECT_TRUE(foundKeys.contains(key(entry)))
            << describe(entry).toStdString() << " is no longer in the sources";
        // lupdate by default keeps entries whose text has gone and marks them with one of these
        // two types.
        EXPECT_NE(entry.type, QLatin1String("vanished")) << describe(entry).toStdString();
        EXPECT_NE(entry.type, QLatin1String("obsolete")) << describe(entry).toStdString();
        // Checked before the key is inserted, so the first occurrence passes and the second one
        // fails.
        EXPECT_FALSE(seen.contains(key(entry))) << describe(entry).toStdString() << " twice";
        seen.insert(key(entry));
    }
}

// A QML file or script with qsTr calls whose texts lupdate does not find would silently stay
// English.
TEST_F(InterfaceCoverage, EveryFileWithQsTrHasItsContext) {
    const auto found = readOrFail(s_found);
    QSet<QString> contexts;
    for (const TsMessage& text : found)
        contexts.insert(text.context);
    // The word boundary rejects longer names that end in qsTr, and the parenthesis rejects
    // qsTrId(. The file is searched as plain text, so a call inside a comment counts too.
    static const QRegularExpression qsTr(QStringLiteral("\\bqsTr\\s*\\("));
    int files = 0;
    for (const QString& path : listedSources()) {
        // Native sources are skipped: their context is the class name, not the file name.
        if (!path.endsWith(QLatin1String(".qml")) && !path.endsWith(QLatin1String(".js")))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        if (!qsTr.match(QString::fromUtf8(file.readAll())).hasMatch())
            continue;
        ++files;
        // The context of a qsTr text is the file name without its last suffix, so texts of
        // Utils.js are expected under "Utils".
        EXPECT_TRUE(contexts.contains(QFileInfo(path).completeBaseName()))
            << "lupdate found no text in " << path.toStdString();
    }
    EXPECT_GT(files, 0);
}

// The list lupdate reads is gathered from the build's targets; a QML file the program embeds
// some other way (the main window is a plain resource) must still be on it.
TEST(CatalogueSources, ListEveryQmlFileAndScriptWithQsTr) {
    // This test stands outside the fixture because it compares the list with the source tree and
    // needs no lupdate run.
    const QStringList listed = listedSources();
    ASSERT_FALSE(listed.isEmpty());
    static const QRegularExpression qsTr(QStringLiteral("\\bqsTr\\s*\\("));
    int files = 0;
    QDirIterator it(QStringLiteral(COFFREL_SOURCE_ROOT "/app"), {"*.qml", "*.js"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        if (!qsTr.match(QString::fromUtf8(file.readAll())).hasMatch())
            continue;
        ++files;
        // The list may hold a path with its symbolic links resolved or just as the iterator spells
        // it; either form counts as listed.
        EXPECT_TRUE(listed.contains(QFileInfo(path).canonicalFilePath()) || listed.contains(path))
            << "lupdate does not read " << path.toStdString();
    }
    EXPECT_GT(files, 0);
}

// What a translation must carry over from its source.
struct Shape {
    QStringList markers;
    QStringList tags;
    qsizetype lineBreaks = 0;
};

Shape shapeOf(const QString& text) {
    // Matches %1, %L1, %12 and %n. Two digits are taken together, so %12 is one marker and not %1
    // followed by a 2.
    static const QRegularExpression marker(QStringLiteral("%L?\\d{1,2}|%n"));
    // A letter or slash must follow the bracket, so "a < b" holds no tag. The whole tag is
    // captured with its attributes, which means a link's href has to survive translation
    // unchanged.
    static const QRegularExpression tag(QStringLiteral("<[A-Za-z/][^<>]*>"));
    Shape shape;
    for (const auto& match : marker.globalMatch(text))
        shape.markers.append(match.captured());
    for (const auto& match : tag.globalMatch(text))
        shape.tags.append(match.captured());
    // Sorting lets a translation change the order: "%2 ... %1" matches "%1 ... %2". Repeats stay
    // in the list, so using %1 twice for a source that has it once still fails.
    shape.markers.sort();
    shape.tags.sort();
    shape.lineBreaks = text.count(u'\n');
    return shape;
}

class CatalogueShape : public ::testing::TestWithParam<const char*> {};

TEST_P(CatalogueShape, TranslationsKeepMarkersTagsAndLineBreaks) {
    const auto messages = readOrFail(kTranslationsDir + u'/' + QLatin1String(GetParam()));
    ASSERT_FALSE(messages.empty());
    for (const TsMessage& message : messages) {
        const Shape source = shapeOf(message.source);
        const Shape translation = shapeOf(message.translation);
        EXPECT_EQ(translation.markers, source.markers) << describe(message).toStdString();
        EXPECT_EQ(translation.tags, source.tags) << describe(message).toStdString();
        EXPECT_EQ(translation.lineBreaks, source.lineBreaks) << describe(message).toStdString();
    }
}

TEST_P(CatalogueShape, EveryCharacterHasAGlyphInTheChineseFont) {
    // Starts from the application's default font, so a QGuiApplication must exist before this test
    // runs.
    const QFont font = QGuiApplication::font();
    const QRawFont chinese = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    const QRawFont latin = QRawFont::fromFont(font, QFontDatabase::Latin);
    ASSERT_TRUE(chinese.isValid());
    // Debian's fonts-noto-cjk.
    EXPECT_TRUE(chinese.familyName().contains(QLatin1String("CJK")))
        << chinese.familyName().toStdString();
    const auto messages = readOrFail(kTranslationsDir + u'/' + QLatin1String(GetParam()));
    ASSERT_FALSE(messages.empty());
    for (const TsMessage& message : messages) {
        // Going through UCS-4 checks whole code points; in UTF-16 a character beyond U+FFFF would
        // appear as two surrogates.
        for (const char32_t c : message.translation.toUcs4()) {
            // Control characters such as the line break are not drawn and need no glyph.
            if (c < 0x20)
                continue;
            // Below this bound the Latin font may supply the glyph instead, as for "A" (U+0041).
            // From the bound upwards the Chinese font must have it, as for "界" (U+754C).
            const bool wide = c >= 0x2E80;  // CJK ideographs, full-width forms and punctuation
            EXPECT_TRUE(chinese.supportsCharacter(c) ||
                        (!wide && latin.isValid() && latin.supportsCharacter(c)))
                << describe(message).toStdString() << ": U+" << std::hex << static_cast<unsigned>(c)
                << " has no glyph in " << chinese.familyName().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogues, CatalogueShape,
                         ::testing::Values("qml_zh_cn.ts", "notification_zh_cn.ts"),
                         [](const auto& row) {
                             // Test names may not contain a dot, so "qml_zh_cn.ts" becomes
                             // "qml_zh_cn".
                             return std::string(row.param).substr(0,
                                                                  std::string(row.param).find('.'));
                         });

}  // namespace
}  // namespace coffrel::test
