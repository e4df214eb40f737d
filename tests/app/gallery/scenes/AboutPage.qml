import QtQuick
import Coffrel.Pages 1.0

// AboutPage with the gallery's scripted UpdateManager (version 1.1.4) and both links set.
AboutPage {
    width: 842
    height: 700
    userAgreementUrl: "http://127.0.0.1:18085/user-protocol"
    historyVersionUrl: "http://127.0.0.1:18085/docs/kofr/update-history"
}
