// A link slower than the sender's disk: the test runs itself again in a network namespace of its
// own whose loopback is held to 40 Mbit/s (an htb class, an ordinary home uplink), with a veth
// pair that gives the machine addresses besides loopback. There, files of 64 MiB go from one
// road to the other and must arrive whole, before the roads' idle limit could end a stalled one:
// over ICE-TCP with the receiver's host candidate on loopback (as "qx transfer recv" has it) and
// the sender gathering on every interface (as the console does); over ICE-TCP with both
// gathering everywhere where no UDP gets through; and over UDP, both on loopback. A TCP
// connection that opened in the middle of a transfer stalled it for good (PeerConnection.cpp,
// "ICE-TCP"). Each file's rate and that of a plain TCP stream through the same shaper, measured
// in the same run, are printed as "FIGURE" lines; the rate is a figure, not a check. Skipped with
// its reason where the machine cannot shape (no namespace, no tc or htb, not allowed to add
// links).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackNamespace.h"
#include "RoadFixture.h"
#include "transfer/webrtc/PeerConnection.h"

namespace vesta::transfer::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kShapedMbit = 40;  // as the shaper below is set
constexpr std::uint64_t kFileSize = 64ull << 20;
// A stalled transfer ends with the roads' idle limit: far below the test's bound, far above any
// pause of a busy machine.
constexpr int kIdleSec = 20;

// Runs one command; empty when it succeeded, else what it said.
QString Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) {
        return program + QStringLiteral(" did not run: ") + process.errorString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) +
               QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll()).trimmed();
    }
    return {};
}

// In the namespace: more addresses than loopback (a veth pair with two IPv4 addresses on each end:
// "every interface" then gathers several, as on a machine with a real network) and the shaper on
// loopback, through which all local traffic goes, whatever its addresses. Empty when all is in
// place, else why not.
QString ShapeTheLink() {
    const char* const commands[] = {
        // IPv4 only: link-local IPv6 between the two ends would not go through loopback's
        // shaper.
        "sysctl -q -w net.ipv6.conf.default.disable_ipv6=1",
        "ip link add stall0 type veth peer name stall1",
        "ip addr add 10.77.116.1/24 dev stall0",
        "ip addr add 10.77.116.2/24 dev stall0",
        "ip addr add 10.77.117.1/24 dev stall1",
        "ip addr add 10.77.117.2/24 dev stall1",
        "ip link set stall0 up",
        "ip link set stall1 up",
        "tc qdisc add dev lo root handle 1: htb default 10",
        "tc class add dev lo parent 1: classid 1:10 htb rate 40mbit",
        // Where a row blocks UDP, its packets go to a class that lets next to nothing through.
        "tc class add dev lo parent 1: classid 1:20 htb rate 8bit ceil 8bit",
        "tc qdisc add dev lo parent 1:20 handle 20: pfifo limit 1",
    };
    for (const char* command : commands) {
        QStringList arguments = QString::fromLatin1(command).split(QLatin1Char(' '));
        const QString program = arguments.takeFirst();
        if (QString error = Run(program, arguments); !error.isEmpty()) {
            return error;
        }
    }
    return {};
}

QString shapingError;  // set in the namespace by the suite's set-up

// Sends UDP to the class that lets nothing through, or stops doing so; empty when done.
QString BlockUdp(bool block) {
    QStringList arguments =
        QString::fromLatin1(block ? "filter add dev lo parent 1: protocol ip prio 1 u32 match ip "
                                    "protocol 17 0xff flowid 1:20"
                                  : "filter del dev lo parent 1: prio 1")
            .split(QLatin1Char(' '));
    return Run(QStringLiteral("tc"), arguments);
}

double MiBPerSecond(std::uint64_t bytes, Clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    return seconds > 0 ? static_cast<double>(bytes) / (1 << 20) / seconds : 0;
}

// The rate of a plain TCP stream of bytes over loopback, through the same shaper; 0 when the
// stream could not be made.
double PlainTcpRate(std::uint64_t bytes) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        return 0;
    }
    std::thread writer([address, bytes] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            return;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            std::vector<char> block(1 << 16, 'x');
            std::uint64_t left = bytes;
            while (left > 0) {
                const ssize_t sent =
                    ::send(fd, block.data(), std::min<std::uint64_t>(left, block.size()), 0);
                if (sent <= 0) {
                    break;
                }
                left -= static_cast<std::uint64_t>(sent);
            }
        }
        ::close(fd);
    });
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const auto start = Clock::now();
    std::uint64_t got = 0;
    std::vector<char> block(1 << 16);
    while (fd >= 0 && got < bytes) {
        const ssize_t read = ::recv(fd, block.data(), block.size(), 0);
        if (read <= 0) {
            break;
        }
        got += static_cast<std::uint64_t>(read);
    }
    const auto took = Clock::now() - start;
    if (fd >= 0) {
        ::close(fd);
    }
    writer.join();
    return got == bytes ? MiBPerSecond(bytes, took) : 0;
}

// The transport of the candidate pair a road's connection settled on ("udp", "tcp-active", ...),
// from its log; empty when it logged none.
std::string SelectedTransport(Road& road) {
    const std::string prefix = "ICE: selected pair ";
    std::string transport;
    for (const std::string& line : road.logs()) {
        if (line.rfind(prefix, 0) == 0) {
            transport = line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
        }
    }
    return transport;
}

struct LinkCase {
    const char* name;
    const char* senderHosts;    // SetHostCandidateAddress of the sender; "": every interface
    const char* receiverHosts;  // likewise of the receiver
    bool blockUdp;              // no UDP gets through: ICE can only use TCP
    bool tcp;                   // the pair the receiver settles on is ICE-TCP
    int files;                  // sent one after the other, each by a new pair of roads
};

const LinkCase kCases[] = {
    {"ice-tcp, receiver on loopback, sender everywhere", "", "127.0.0.1", false, true, 2},
    {"ice-tcp, both everywhere, udp blocked", "", "", true, true, 1},
    {"udp, both on loopback", "127.0.0.1", "127.0.0.1", false, false, 1},
};

class ShapedLinkTest : public LoopbackNamespaceTest {
protected:
    static void SetUpTestSuite() {
        SetUpInNamespace([] { shapingError = ShapeTheLink(); });
    }
};

TEST_F(ShapedLinkTest, LargeFilesArriveWholeOverTcpAndUdp) {
    if (!InLoopbackNamespace()) {
        QString output;
        RunInLoopbackNamespace(QStringLiteral("ShapedLinkTest.*"), &output);
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("FIGURE "))) {
                std::printf("%s\n", qPrintable(line));
            }
        }
        return;
    }
    if (!shapingError.isEmpty()) {
        GTEST_SKIP() << "cannot shape the link here: " << shapingError.toStdString();
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.path() + QStringLiteral("/large.bin");
    ASSERT_TRUE(WritePatternFile(source, kFileSize, 116));
    const double tcpRate = PlainTcpRate(16ull << 20);
    EXPECT_GT(tcpRate, 0) << "the plain TCP stream through the shaper did not arrive";
    std::printf("FIGURE plain TCP stream through the %d Mbit/s shaper: %.2f MiB/s\n", kShapedMbit,
                tcpRate);

    const Config config = LoopbackConfig(*standin_, 60, 10, kIdleSec);
    for (const LinkCase& link : kCases) {
        if (link.blockUdp) {
            const QString error = BlockUdp(true);
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        }
        for (int file = 0; file < link.files; ++file) {
            SCOPED_TRACE(std::string(link.name) + ", file " + std::to_string(file + 1));
            webrtc::SetHostCandidateAddress(link.senderHosts);
            Road sender(config);
            sender.StartSend(source.toStdString());
            const std::string code = sender.WaitCode();
            ASSERT_FALSE(code.empty());
            // The sender has made its connection with its setting.
            ASSERT_TRUE(sender.WaitStage(Stage::kWaitingForPeer));
            webrtc::SetHostCandidateAddress(link.receiverHosts);
            const QString out = dir.path() + QStringLiteral("/out%1").arg(file);
            ASSERT_TRUE(QDir().mkpath(out));
            Road receiver(config);
            receiver.StartReceive(code, out.toStdString());
            const Result received = receiver.Join();
            const Result sent = sender.Join();

            ASSERT_TRUE(received.ok) << received.error;
            ASSERT_TRUE(sent.ok) << sent.error;
            EXPECT_EQ(received.size, kFileSize);
            EXPECT_TRUE(SameBytes(source, QString::fromStdString(received.path)))
                << "the file did not arrive whole";
            const std::string transport = SelectedTransport(receiver);
            if (link.tcp) {
                EXPECT_EQ(transport.rfind("tcp", 0), 0u) << "the pair was " << transport;
            } else {
                EXPECT_EQ(transport, "udp");
            }
            const auto began = receiver.stageAt(Stage::kTransferring);
            ASSERT_TRUE(began.has_value());
            const double rate = MiBPerSecond(kFileSize, receiver.endedAt() - *began);
            std::printf("FIGURE %s, file %d (%s): %.2f MiB/s, %.2f of the plain TCP stream\n",
                        link.name, file + 1, transport.c_str(), rate,
                        tcpRate > 0 ? rate / tcpRate : 0.0);
            QFile::remove(QString::fromStdString(received.path));
        }
        if (link.blockUdp) {
            const QString error = BlockUdp(false);
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        }
    }
}

}  // namespace
}  // namespace vesta::transfer::test
