import QtQuick
import QtTest
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// The status words under the Chinese catalogue of this program's real LanguageManager: the
// display text of every word the console bridge sends is again a word of the bridge's vocabulary,
// so that a Chinese console shows the bridge's own words.
TestCase {
    name: "StatusWords"

    readonly property var vocabulary: [
        Theme.Colors.statusNormal, Theme.Colors.statusRunning, Theme.Colors.statusAuthorized,
        Theme.Colors.statusPendingReview, Theme.Colors.statusRejected,
        Theme.Colors.statusCreationFailed, Theme.Colors.statusSuspended, "已停用", "停用中",
        Theme.Colors.statusClosed, Theme.Colors.statusEnded, Theme.Colors.statusPaused,
        Theme.Colors.statusExpired
    ]
    // The three suspended words share one display word.
    readonly property var suspended: [Theme.Colors.statusSuspended, "已停用", "停用中"]

    function cleanup() {
        LanguageManager.switchLanguage("en")
        InterfaceTexts.retranslate()
    }

    function test_everyWordShowsAWordOfTheVocabulary() {
        LanguageManager.switchLanguage("zh_cn")
        InterfaceTexts.retranslate()
        compare(LanguageManager.currentLanguage, "zh_cn")
        for (const word of vocabulary) {
            const shown = Theme.Colors.translateStatus(word)
            verify(vocabulary.indexOf(shown) >= 0, word + " is shown as " + shown)
            if (suspended.indexOf(word) < 0)
                compare(shown, word)
            else
                compare(shown, "已停用")
        }
    }

    // The same words in English are the theme's English words, none of them Chinese.
    function test_englishShowsNoVocabularyWord() {
        LanguageManager.switchLanguage("en")
        InterfaceTexts.retranslate()
        compare(LanguageManager.currentLanguage, "en")
        for (const word of vocabulary) {
            const shown = Theme.Colors.translateStatus(word)
            verify(vocabulary.indexOf(shown) < 0, word + " is shown as " + shown)
        }
    }
}
