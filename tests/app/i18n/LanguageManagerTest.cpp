// LanguageManager: the language chosen at start, switching and saving, failed catalogues, the
// notices translator and the application-wide translators.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "Children.h"
#include "app/i18n/LanguageManager.h"
#include "app/i18n/LanguageManagerTesting.h"
#include "common/Notification.h"
#include "tests/app/support/LogCapture.h"
#include "tests/app/support/TestHome.h"

using vesta::Notification;

// A native class with a text of its own: its tr() context is its class name (outside any
// namespace, like the console's QML-facing classes).
class TranslationProbe : public QObject {
    Q_OBJECT
public:
    // tr() looks the text up at the moment of the call, so the result follows the translators
    // installed then. A string kept from an earlier call would not change with the language.
    static QString cacheCleared() { return tr("Cache cleared"); }
};

namespace coffrel::test {
namespace {

const QString kInterfaceEnglish = QStringLiteral("Interface Language:");
const QString kInterfaceChinese = QStringLiteral("界面语言：");
// The finished text after the values are filled in: the number 500 and the two strings passed in
// noticeText() replace the template's placeholders.
const QString kNoticeEnglish =
    QStringLiteral("API /api/domain/create resultCode is 500, due to busy.");
const QString kNoticeChinese =
    QStringLiteral("API /api/domain/create 返回错误码 500，原因：busy。");

// Looked up anew on each call. With no matching translator installed, translate() returns the
// source text, which is why the English expectation equals the key.
QString interfaceText() {
    return QCoreApplication::translate("SettingsPage", "Interface Language:");
}

QString noticeText() {
    return Notification(Notification::kFailedResultCode, Notification::kError,
                        {{"api", "/api/domain/create"}, {"result_code", 500}, {"reason", "busy"}})
        .Localized();
}

class LanguageManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        // The settings live below the test's own home, so no test reads or changes the settings of
        // the user running it.
        root_ = home_.root() + QStringLiteral("/server-root");
        // What start-up does before anything reads the default settings.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // The path is a process-wide setting and applies to this format and scope only, which is
        // why the default format has to be INI as well.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root_);
        // Capturing starts before a manager exists, so the lines written during initialize() are
        // included.
        logs_ = std::make_unique<LogCapture>();
    }

    // The manager goes first. The notice translator and the two catalogue directories belong to
    // the process and not to the fixture, so they are cleared too; otherwise the next test would
    // start with what this one had set.
    void TearDown() override {
        manager_.reset();
        Notification::SetTranslator({});
        i18n::testing::setCatalogueDir({});
        i18n::testing::setQtCatalogueDir({});
        logs_.reset();
    }

    // QSettings builds this path from the root, the organisation name and the application name. It
    // has to agree with the names the test program runs under, or the tests and the manager would
    // use different files.
    QString settingsFile() const { return root_ + QStringLiteral("/quorvel/coffrel-client.ini"); }

    // Call this before start() to choose the language the manager finds. It writes through a
    // QSettings object of its own, and sync() puts the value on disk before the manager looks.
    void save(const QString& value) {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("app/language"), value);
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    // Reads through a fresh QSettings object. An absent key gives nullopt and a stored empty
    // string gives an empty value, so "nothing saved" can be told from "saved as empty".
    std::optional<QString> saved() const {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        const QVariant value = settings.value(QStringLiteral("app/language"));
        return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
    }

    // The raw content shows any rewrite of the file, even one that keeps the same value but
    // changes other bytes. A missing file reads as empty, so comparing before and after also works
    // when there is none.
    QByteArray settingsBytes() const {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A manager created and initialised, with a spy on languageChanged.
    LanguageManager& start() {
        manager_ = std::make_unique<LanguageManager>();
        // The spy must be attached before initialize(), because the first languageChanged is
        // emitted during that call.
        spy_ = std::make_unique<QSignalSpy>(manager_.get(), &LanguageManager::languageChanged);
        manager_->initialize();
        return *manager_;
    }

    // The codes in the order they were emitted since start() or since the last spy_->clear().
    // start() must have run, as there is no spy before it.
    QStringList emitted() const {
        QStringList codes;
        for (const QList<QVariant>& args : *spy_) {
            codes << args.at(0).toString();
        }
        return codes;
    }

    // Log lines of the given level that start with "[LanguageManager]".
    QStringList managerLines(QtMsgType type) const {
        QStringList out;
        for (const LogCapture::Line& line : logs_->lines()) {
            if (line.type == type && line.text.startsWith(QLatin1String("[LanguageManager]"))) {
                out << line.text;
            }
        }
        return out;
    }

    TestHome home_;
    QString root_;
    std::unique_ptr<LogCapture> logs_;
    std::unique_ptr<LanguageManager> manager_;
    std::unique_ptr<QSignalSpy> spy_;
};

TEST_F(LanguageManagerTest, SavedChineseLoadsBothCataloguesAndTheNoticeTranslator) {
    // Saved before start(), since initialize() is what reads the choice.
    save(QStringLiteral("zh_cn"));
    EXPECT_EQ(noticeText(), kNoticeEnglish);  // no translator yet

    LanguageManager& manager = start();
    EXPECT_EQ(manager.currentLanguage(), "zh_cn");
    EXPECT_EQ(emitted(), QStringList{"zh_cn"});
    EXPECT_EQ(interfaceText(), kInterfaceChinese);
    EXPECT_EQ(noticeText(), kNoticeChinese);
    EXPECT_EQ(saved(), "zh_cn");
    // The list is compared in order: Qt's own catalogue first, then the notices, then the
    // interface. The quotes around the paths are part of the logged text.
    EXPECT_EQ(managerLines(QtInfoMsg),
              (QStringList{
                  QStringLiteral(R"([LanguageManager] Loaded Qt translation: "%1/qt_zh_CN.qm")")
                      .arg(QLibraryInfo::path(QLibraryInfo::TranslationsPath)),
                  R"([LanguageManager] Loaded translation: ":/translations/notification_zh_cn.qm")",
                  R"([LanguageManager] Loaded QML translation: ":/translations/qml_zh_cn.qm")"}));
    EXPECT_TRUE(managerLines(QtWarningMsg).isEmpty());
}

TEST_F(LanguageManagerTest, SavedEnglishLoadsNothing) {
    save(QStringLiteral("en"));
    LanguageManager& manager = start();
    EXPECT_EQ(manager.currentLanguage(), "en");
    EXPECT_EQ(emitted(), QStringList{"en"});
    EXPECT_EQ(interfaceText(), kInterfaceEnglish);
    EXPECT_EQ(noticeText(), kNoticeEnglish);
    // No "Loaded" line at all: English is the language of the sources and needs no catalogue.
    EXPECT_TRUE(managerLines(QtInfoMsg).isEmpty());
    EXPECT_TRUE(managerLines(QtWarningMsg).isEmpty());
}

TEST_F(LanguageManagerTest, SwitchToEnglishRemovesBothTranslatorsEmitsOnceAndSaves) {
    save(QStringLiteral("zh_cn"));
    LanguageManager& manager = start();
    ASSERT_EQ(interfaceText(), kInterfaceChinese);
    // Drops the signal from start-up so that the checks below count only what the switch emits.
    spy_->clear();

    manager.switchLanguage(QStringLiteral("en"));
    EXPECT_EQ(manager.currentLanguage(), "en");
    EXPECT_EQ(emitted(), QStringList{"en"});
    EXPECT_EQ(interfaceText(), kInterfaceEnglish);
    EXPECT_EQ(noticeText(), kNoticeEnglish);
    EXPECT_EQ(saved(), "en");

    // The same language again: no signal, no write (the removed file stays away).
    ASSERT_TRUE(QFile::remove(settingsFile()));
    // The list expected afterwards still holds a single "en". The spy was not cleared, so a second
    // signal would show up as a second entry.
    manager.switchLanguage(QStringLiteral("en"));
    EXPECT_EQ(emitted(), QStringList{"en"});
    EXPECT_FALSE(QFile::exists(settingsFile()));
    EXPECT_EQ(interfaceText(), kInterfaceEnglish);
}

TEST_F(LanguageManagerTest, SwitchToChineseAndBackAgain) {
    save(QStringLiteral("en"));
    LanguageManager& manager = start();
    spy_->clear();

    manager.switchLanguage(QStringLiteral("zh_cn"));
    EXPECT_EQ(interfaceText(), kInterfaceChinese);
    EXPECT_EQ(noticeText(), kNoticeChinese);
    EXPECT_EQ(saved(), "zh_cn");
    manager.switchLanguage(QStringLiteral("en"));
    manager.switchLanguage(QStringLiteral("zh_cn"));
    // One signal for each of the three switches, in order. The "en" from start-up was cleared
    // above.
    EXPECT_EQ(emitted(), (QStringList{"zh_cn", "en", "zh_cn"}));
    EXPECT_EQ(interfaceText(), kInterfaceChinese);
    // Each apply removed the earlier translators first: loaded twice, installed once each.
    EXPECT_EQ(noticeText(), kNoticeChinese);
}

TEST_F(LanguageManagerTest, UnsupportedCodesChangeNothing) {
    save(QStringLiteral("en"));
    LanguageManager& manager = start();
    spy_->clear();
    const QByteArray before = settingsBytes();
    // Codes are matched exactly: another letter case, a leading blank, a bare "zh" and an empty
    // code are all refused. Each is tried on a manager set to English, so a code accepted by
    // mistake as Chinese would show in currentLanguage().
    for (const QString& code :
         {QStringLiteral("fr"), QStringLiteral("zh_CN"), QStringLiteral("ZH_CN"),
          QStringLiteral("EN"), QString(), QStringLiteral(" zh_cn"), QStringLiteral("zh")}) {
        manager.switchLanguage(code);
        EXPECT_EQ(manager.currentLanguage(), "en") << code.toStdString();
    }
    EXPECT_TRUE(emitted().isEmpty());
    // Compares the whole file, so a refused code may not even cause the old value to be written
    // again.
    EXPECT_EQ(settingsBytes(), before);
    EXPECT_EQ(interfaceText(), kInterfaceEnglish);
}

// Catalogue folders with one or none of the two catalogues.
struct MissingCase {
    const char* name;
    bool noticesPresent;
    bool interfacePresent;
};

// LanguageManagerTest already derives from ::testing::Test, so the parameter is added with
// WithParamInterface. TestWithParam would bring in a second Test base.
class MissingCatalogue : public LanguageManagerTest,
                         public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingCatalogue, WarnsKeepsEnglishAndStillAppliesTheLanguage) {
    const MissingCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Catalogues made for the tests, with wordings that differ from the program's own. A
    // translated text below therefore also proves which folder was read.
    const QString tests = QStringLiteral(COFFREL_TEST_CATALOGUE_DIR);
    if (c.noticesPresent) {
        ASSERT_TRUE(
            QFile::copy(tests + "/notification_zh_cn.qm", dir.filePath("notification_zh_cn.qm")));
    }
    if (c.interfacePresent) {
        ASSERT_TRUE(QFile::copy(tests + "/qml_zh_cn.qm", dir.filePath("qml_zh_cn.qm")));
    }
    // Set before start(), because initialize() is what loads the catalogues.
    i18n::testing::setCatalogueDir(dir.path());
    save(QStringLiteral("zh_cn"));

    LanguageManager& manager = start();
    // A missing catalogue does not hold back the language: the code is applied and signalled
    // although some or all of our texts stay English.
    EXPECT_EQ(manager.currentLanguage(), "zh_cn");
    EXPECT_EQ(emitted(), QStringList{"zh_cn"});

    const QString notices = dir.filePath("notification_zh_cn.qm");
    const QString interface = dir.filePath("qml_zh_cn.qm");
    QStringList warnings;
    // Qt's catalogue comes from its own directory, which this test leaves alone, so its line is
    // expected in all three cases and comes first.
    QStringList infos{QStringLiteral("[LanguageManager] Loaded Qt translation: \"%1/qt_zh_CN.qm\"")
                          .arg(QLibraryInfo::path(QLibraryInfo::TranslationsPath))};
    if (c.noticesPresent) {
        infos << QStringLiteral("[LanguageManager] Loaded translation: \"%1\"").arg(notices);
    } else {
        // The two warnings are worded differently: the one for notices also names the fallback to
        // the default text.
        warnings << QStringLiteral(
                        "[LanguageManager] Translation file not found: \"%1\" - falling back to "
                        "default text")
                        .arg(notices);
    }
    if (c.interfacePresent) {
        infos << QStringLiteral("[LanguageManager] Loaded QML translation: \"%1\"").arg(interface);
    } else {
        warnings << QStringLiteral("[LanguageManager] QML translation file not found: \"%1\"")
                        .arg(interface);
    }
    EXPECT_EQ(managerLines(QtWarningMsg), warnings);
    EXPECT_EQ(managerLines(QtInfoMsg), infos);

    const Notification notice(Notification::kInvalidJson, Notification::kError,
                              {{"error", "bad token"}, {"offset", 7}});
    // The two lookups fail independently. In the case "no_interface_catalogue" the notice is
    // Chinese while the probe below stays English; in "no_notice_catalogue" it is the other way
    // round.
    EXPECT_EQ(notice.Localized(),
              c.noticesPresent ? QStringLiteral("在位置 7 解析 JSON 出错：bad token。")
                               : QStringLiteral("Parse JSON got error: bad token, offset is 7."));
    EXPECT_EQ(TranslationProbe::cacheCleared(),
              c.interfacePresent ? QStringLiteral("缓存已清除") : QStringLiteral("Cache cleared"));
}

INSTANTIATE_TEST_SUITE_P(Rows, MissingCatalogue,
                         ::testing::Values(MissingCase{"no_interface_catalogue", true, false},
                                           MissingCase{"no_notice_catalogue", false, true},
                                           MissingCase{"neither", false, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LanguageManagerTest, TwoPlaceholderNoticeFollowsTheCataloguesOrder) {
    i18n::testing::setCatalogueDir(QStringLiteral(COFFREL_TEST_CATALOGUE_DIR));
    save(QStringLiteral("zh_cn"));
    LanguageManager& manager = start();

    const Notification notice(Notification::kInvalidJson, Notification::kError,
                              {{"error", "bad token"}, {"offset", 7}});
    // The Chinese sentence names the offset before the error, the reverse of the English. Values
    // must therefore go to placeholders by number: filled in by position, the text would put "bad
    // token" where the 7 belongs.
    EXPECT_EQ(notice.Localized(), "在位置 7 解析 JSON 出错：bad token。");
    // DefaultText() stays English even while a translator is set; Localized() is the one that
    // follows the language.
    EXPECT_EQ(notice.DefaultText(), "Parse JSON got error: bad token, offset is 7.");
    // A template the catalogue has no entry for stays English.
    const Notification other(Notification::kNetworkInvalidServerUrl, Notification::kError);
    EXPECT_EQ(other.Localized(), "Network error: invalid server URL.");

    manager.switchLanguage(QStringLiteral("en"));
    // The same object as above now gives English, so Localized() looks the template up on each
    // call and does not keep an earlier result.
    EXPECT_EQ(notice.Localized(), "Parse JSON got error: bad token, offset is 7.");
}

TEST_F(LanguageManagerTest, NativeTrTextsFollowTheLanguage) {
    i18n::testing::setCatalogueDir(QStringLiteral(COFFREL_TEST_CATALOGUE_DIR));
    save(QStringLiteral("en"));
    LanguageManager& manager = start();
    EXPECT_EQ(TranslationProbe::cacheCleared(), "Cache cleared");
    manager.switchLanguage(QStringLiteral("zh_cn"));
    // The probe is translated by the interface catalogue, so a native class and the QML texts
    // share one file.
    EXPECT_EQ(TranslationProbe::cacheCleared(), "缓存已清除");
    manager.switchLanguage(QStringLiteral("en"));
    EXPECT_EQ(TranslationProbe::cacheCleared(), "Cache cleared");
}

// Texts of the dialogs Qt draws itself: the file chooser's fields and columns, and the
// standard buttons.
struct QtText {
    const char* context;
    const char* source;
    const char* chinese;
};
// The sources must match Qt's own strings exactly, including the & that marks a shortcut key. The
// Chinese puts that key in brackets: "File &name:" becomes "文件名称(&N)：".
constexpr QtText kQtTexts[] = {
    {"QFileDialog", "Look in:", "查找范围："},
    {"QFileDialog", "File &name:", "文件名称(&N)："},
    {"QFileDialog", "All Files (*)", "所有文件 (*)"},
    {"QFileSystemModel", "Name", "名称"},
    {"QFileSystemModel", "Date Modified", "修改日期"},
    {"QPlatformTheme", "Open", "打开"},
    {"QPlatformTheme", "Cancel", "取消"},
};

QStringList qtTexts() {
    QStringList out;
    for (const QtText& t : kQtTexts) {
        out << QCoreApplication::translate(t.context, t.source);
    }
    return out;
}

TEST_F(LanguageManagerTest, QtsOwnTextsFollowTheLanguage) {
    QStringList english;
    QStringList chinese;
    for (const QtText& t : kQtTexts) {
        // Without a translator Qt returns the source text, so the sources double as the expected
        // English.
        english << QString::fromUtf8(t.source);
        chinese << QString::fromUtf8(t.chinese);
    }
    save(QStringLiteral("en"));
    LanguageManager& manager = start();
    EXPECT_EQ(qtTexts(), english);
    manager.switchLanguage(QStringLiteral("zh_cn"));
    EXPECT_EQ(qtTexts(), chinese);
    // Our catalogues still answer for our own texts beside Qt's.
    EXPECT_EQ(interfaceText(), kInterfaceChinese);
    manager.switchLanguage(QStringLiteral("en"));
    EXPECT_EQ(qtTexts(), english);
    // The second change to Chinese shows that Qt's translator can be installed again after it was
    // removed, not just once at the start.
    manager.switchLanguage(QStringLiteral("zh_cn"));
    EXPECT_EQ(qtTexts(), chinese);
}

TEST_F(LanguageManagerTest, MissingQtCatalogueWarnsAndKeepsOurs) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // An empty directory stands for an installation without Qt's translations. Our own catalogue
    // folder is left as it is, so only Qt's texts should fall back to English.
    i18n::testing::setQtCatalogueDir(empty.path());
    save(QStringLiteral("zh_cn"));
    LanguageManager& manager = start();
    EXPECT_EQ(manager.currentLanguage(), "zh_cn");
    EXPECT_EQ(managerLines(QtWarningMsg),
              QStringList{QStringLiteral("[LanguageManager] Qt translation file not found: \"%1\"")
                              .arg(empty.filePath(QStringLiteral("qt_zh_CN.qm")))});
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    EXPECT_EQ(interfaceText(), kInterfaceChinese);
}

TEST_F(LanguageManagerTest, QmlSeesTheLanguageAndAnUnlockedChoice) {
    save(QStringLiteral("en"));
    LanguageManager& manager = start();
    // The checks go through the meta-object because that is how QML sees the class: a property or
    // method missing there would still compile in C++ but fail in a view.
    const QMetaObject* meta = manager.metaObject();

    // An unknown name gives index -1 and an invalid property, which the next line catches before
    // it is used.
    const QMetaProperty current = meta->property(meta->indexOfProperty("currentLanguage"));
    ASSERT_TRUE(current.isValid());
    // QML can read the language but not assign it; a change has to go through switchLanguage(),
    // which checks the code and saves it.
    EXPECT_FALSE(current.isWritable());
    EXPECT_EQ(current.notifySignal().name(), "languageChanged");
    EXPECT_EQ(current.read(&manager).toString(), "en");

    const QMetaProperty locked = meta->property(meta->indexOfProperty("languageLocked"));
    ASSERT_TRUE(locked.isValid());
    // A constant property needs no notify signal, so QML bindings read it without waiting for
    // changes.
    EXPECT_TRUE(locked.isConstant());
    EXPECT_FALSE(locked.read(&manager).toBool());

    // QML calls switchLanguage by name.
    ASSERT_TRUE(QMetaObject::invokeMethod(&manager, "switchLanguage",
                                          Q_ARG(QString, QStringLiteral("zh_cn"))));
    EXPECT_EQ(current.read(&manager).toString(), "zh_cn");
}

// The system locale decides only when no supported code is saved, and its choice is not saved.
struct SystemCase {
    const char* name;
    const char* lang;   // LANG; nullptr: unset
    const char* lcAll;  // LC_ALL; nullptr: unset
    const char* saved;  // "app/language"; nullptr: absent
    // The code expected in the child's report, both as the current language and as the only one
    // signalled.
    const char* language;
};

class SystemLanguage : public LanguageManagerTest,
                       public ::testing::WithParamInterface<SystemCase> {};

TEST_P(SystemLanguage, DecidesWithoutASavedChoiceAndIsNotSaved) {
    const SystemCase& c = GetParam();
    if (c.saved != nullptr) {
        save(QString::fromUtf8(c.saved));
    }
    // Taken after the optional save(), so it is either the content of the saved file or empty when
    // there is none.
    const QByteArray before = settingsBytes();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The parent's own locale variables are removed first; otherwise the machine running the tests
    // would decide the result. The case "no_locale_at_all" runs with none of the five set and
    // expects English.
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE"}) {
        env.remove(QString::fromLatin1(name));
    }
    if (c.lang != nullptr) {
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(c.lang));
    }
    if (c.lcAll != nullptr) {
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(c.lcAll));
    }
    // The child gets the same root and so reads the file that save() wrote here. The environment
    // goes with it because the locale is taken from the process's variables at its start.
    const QJsonObject report = childReport(runChild({kLanguageChildArg, root_}, env));
    // childReport() has already recorded why a report is missing; this stops the checks below from
    // adding failures about empty fields.
    ASSERT_FALSE(report.isEmpty());

    const QString language = QString::fromLatin1(c.language);
    EXPECT_EQ(report["language"].toString(), language);
    // The signals are joined with commas in the report, so a second one would give "en,en" and
    // fail here.
    EXPECT_EQ(report["emitted"].toString(), language);
    const bool chinese = language == QLatin1String("zh_cn");
    EXPECT_EQ(report["interfaceText"].toString(), chinese ? kInterfaceChinese : kInterfaceEnglish);
    EXPECT_EQ(report["noticeText"].toString(),
              chinese ? QStringLiteral("网络错误：无效的服务器地址。")
                      : QStringLiteral("Network error: invalid server URL."));
    // The file is left as it was: nothing saved, an unsupported value kept.
    EXPECT_EQ(settingsBytes(), before);
    // QString::fromUtf8() of a null pointer gives a string and not nullopt, so the case with
    // nothing saved is compared separately.
    if (c.saved == nullptr) {
        EXPECT_EQ(saved(), std::nullopt);
    } else {
        // A value the manager does not support stays in the file. With "zh_CN" saved on an English
        // system, the child runs in English and the file still says "zh_CN".
        EXPECT_EQ(saved(), QString::fromUtf8(c.saved));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SystemLanguage,
    ::testing::Values(
        SystemCase{"chinese_system_nothing_saved", "zh_CN.UTF-8", nullptr, nullptr, "zh_cn"},
        SystemCase{"taiwan_system_is_chinese_too", "zh_TW.UTF-8", nullptr, nullptr, "zh_cn"},
        SystemCase{"english_system_nothing_saved", "en_US.UTF-8", nullptr, nullptr, "en"},
        SystemCase{"no_locale_at_all", nullptr, nullptr, nullptr, "en"},
        SystemCase{"lc_all_wins_over_lang", "en_US.UTF-8", "zh_CN.UTF-8", nullptr, "zh_cn"},
        SystemCase{"other_case_lets_chinese_system_decide", "zh_CN.UTF-8", nullptr, "zh_CN",
                   "zh_cn"},
        SystemCase{"other_case_lets_english_system_decide", "en_US.UTF-8", nullptr, "zh_CN", "en"},
        SystemCase{"unknown_code_ignored", "de_DE.UTF-8", nullptr, "fr", "en"},
        SystemCase{"saved_english_on_chinese_system", "zh_CN.UTF-8", nullptr, "en", "en"},
        SystemCase{"saved_chinese_on_english_system", "en_US.UTF-8", nullptr, "zh_cn", "zh_cn"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace coffrel::test

#include "LanguageManagerTest.moc"
