// coffrel_transfer_recv: the receiving peer of a console transfer, in place of the peer's
// "qx transfer recv <code>", for the bridge's tests, its benchmark and runs of the console on
// this machine.
//
//   coffrel_transfer_recv --base <transfer service address> --code <code> --out <folder>
//                         [--timeout <seconds>]
//
// Runs FileTransfer::ReceiveFile with host candidates on loopback only and an unreachable
// loopback STUN server, so nothing leaves the machine. Prints "DONE <saved path> <size>" and
// exits 0 on success; "FAILED <reason>" and exits 1 otherwise (2 for wrong arguments).
// --timeout (default 60) bounds the wait for the sender and any silence while data moves.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "transfer/api/FileTransfer.h"
#include "transfer/webrtc/PeerConnection.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Receives one file offered under a code."));
    parser.addHelpOption();
    const QCommandLineOption baseOption(QStringLiteral("base"),
                                        QStringLiteral("Transfer service address."),
                                        QStringLiteral("address"));
    const QCommandLineOption codeOption(QStringLiteral("code"), QStringLiteral("Pickup code."),
                                        QStringLiteral("code"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Save folder."),
                                       QStringLiteral("folder"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("Peer and idle limit in seconds."),
                                           QStringLiteral("seconds"), QStringLiteral("60"));
    parser.addOptions({baseOption, codeOption, outOption, timeoutOption});
    parser.process(app);
    bool timeoutOk = false;
    const int timeout = parser.value(timeoutOption).toInt(&timeoutOk);
    if (!parser.isSet(baseOption) || !parser.isSet(codeOption) || !parser.isSet(outOption) ||
        !timeoutOk || timeout <= 0) {
        std::fputs("FAILED --base, --code and --out are required; --timeout is in seconds\n",
                   stdout);
        return 2;
    }

    // Host candidates on loopback only: nothing leaves the machine.
    vesta::transfer::webrtc::SetHostCandidateAddress("127.0.0.1");
    vesta::transfer::Config config;
    config.serverUrl = parser.value(baseOption).toStdString();
    config.iceServers = {{"stun:127.0.0.1:9", "", ""}};
    config.maxBufferedAmount = 1048576;
    config.peerTimeoutSec = timeout;
    config.signalingTimeoutSec = 10;
    config.idleTimeoutSec = timeout;

    vesta::transfer::FileTransfer transfer(config);
    const vesta::transfer::Result result = transfer.ReceiveFile(
        parser.value(codeOption).toStdString(), parser.value(outOption).toStdString(), {});
    if (!result.ok) {
        std::printf("FAILED %s\n", result.error.c_str());
        return 1;
    }
    std::printf("DONE %s %llu\n", result.path.c_str(),
                static_cast<unsigned long long>(result.size));
    return 0;
}
