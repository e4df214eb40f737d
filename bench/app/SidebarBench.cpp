// The sidebar given 1 000 domains against a plain column of 1 000 one-line texts, both in the
// same run and the same kind of window (232 by 801, Qt Quick's software renderer):
//   sidebar: Sidebar from setting domainList to 1 000 domain maps (every key the console
//            bridge lists) until the next frame has been drawn;
//   plain:   a Column of a Repeater of Text from setting its model to the same 1 000 names
//            until the next frame has been drawn.
// Before each measured set both are emptied again (and that frame drawn), so every round builds
// all rows anew. "ratio" is the sidebar's time over the plain column's, taken round by round
// while the two take turns; target at most 2. The sidebar builds only the rows in and near its
// view; the last line says how many.

#include <time.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/config/AppConfig.h"
#include "app/qml/CoffrelQmlPlugins.h"
#include "bench/support/Median.h"
#include "bench/support/OffscreenQuick.h"

namespace {

using coffrel::bench::figures::median;

constexpr int kDomains = 1000;
constexpr int kRounds = 21;
constexpr int kFrameTimeoutMs = 30000;

constexpr char kSidebarQml[] = R"QML(
import QtQuick
import Coffrel.Components 1.0
Sidebar {
    width: 232
    height: 801
    currentUser: ({ "displayName": "Alice Chen", "userName": "alice" })
    unreadMessageCount: 5
}
)QML";

constexpr char kPlainQml[] = R"QML(
import QtQuick
Rectangle {
    property var domainList: []
    width: 232
    height: 801
    color: "#f5f8fb"
    Column {
        Repeater {
            model: domainList
            Text {
                required property var modelData
                text: modelData
                font.pixelSize: 14
            }
        }
    }
}
)QML";

// A window showing one root item made from `qml`; stops the program when it cannot be made.
struct Scene {
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* root = nullptr;
};

Scene makeScene(QQmlEngine* engine, const char* qml, const char* name) {
    QQmlComponent component(engine);
    component.setData(QByteArray(qml), QUrl(QStringLiteral("qrc:/bench/%1.qml").arg(name)));
    Scene scene;
    scene.root = qobject_cast<QQuickItem*>(component.create());
    if (scene.root == nullptr) {
        std::fprintf(stderr, "bench_app_sidebar: %s: %s\n", name,
                     qPrintable(component.errorString()));
        std::exit(1);
    }
    scene.window = std::make_unique<QQuickWindow>();
    scene.window->resize(232, 801);
    scene.root->setParentItem(scene.window->contentItem());
    scene.root->setParent(scene.window.get());
    scene.window->show();
    return scene;
}

struct Times {
    double wallMs = 0;
    double cpuMs = 0;  // of this thread, which builds, lays out and draws
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Sets the list and returns the time until the window has drawn the next frame (its end: the
// software renderer flushes to the window only when something changed, so frameSwapped does not
// come for a frame without changes).
Times setAndDraw(Scene& scene, const QVariant& list) {
    QEventLoop loop;
    bool drawn = false;
    const auto connection =
        QObject::connect(scene.window.get(), &QQuickWindow::afterFrameEnd, &loop, [&] {
            drawn = true;
            loop.quit();
        });
    QTimer::singleShot(kFrameTimeoutMs, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    const double cpuStart = threadCpuMs();
    timer.start();
    scene.root->setProperty("domainList", list);
    scene.window->requestUpdate();
    loop.exec();
    const Times times{static_cast<double>(timer.nsecsElapsed()) / 1e6, threadCpuMs() - cpuStart};
    QObject::disconnect(connection);
    if (!drawn) {
        std::fprintf(stderr, "bench_app_sidebar: no frame within %d ms\n", kFrameTimeoutMs);
        std::exit(1);
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    useOffscreenSoftwareQuick();
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    AppConfig config;
    engine.rootContext()->setContextProperty(QStringLiteral("AppConfig"), &config);

    QVariantList domains;
    QVariantList names;
    for (int i = 0; i < kDomains; ++i) {
        const QString name = QStringLiteral("security-domain-%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString created =
            QStringLiteral("2024-05-01T10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'));
        domains.append(QVariantMap{
            {QStringLiteral("domainCode"), QStringLiteral("D%1").arg(100000 + i)},
            {QStringLiteral("name"), name},
            {QStringLiteral("domainType"), 1u},
            {QStringLiteral("pubKey"),
             QStringLiteral("04") + QString::number(i, 16).rightJustified(128, QLatin1Char('0'))},
            {QStringLiteral("description"), QStringLiteral("Domain number %1").arg(i)},
            {QStringLiteral("payer"), QStringLiteral("创建者")},
            {QStringLiteral("status"),
             i % 10 == 9 ? QStringLiteral("已关闭") : QStringLiteral("正常")},
            {QStringLiteral("isInactive"), i % 10 == 9},
            {QStringLiteral("isArchived"), false},
            {QStringLiteral("creator"), QStringLiteral("alice")},
            {QStringLiteral("creatorUserId"), QStringLiteral("u-1")},
            {QStringLiteral("creatorUserName"), QStringLiteral("alice")},
            {QStringLiteral("createdAt"), created},
            {QStringLiteral("updatedAt"), created}});
        names.append(name);
    }
    const QVariant domainList(domains);
    const QVariant nameList(names);
    const QVariant empty{QVariantList{}};

    Scene sidebar = makeScene(&engine, kSidebarQml, "Sidebar");
    Scene plain = makeScene(&engine, kPlainQml, "PlainColumn");
    // First frames, and one untimed build of each, out of the figures.
    setAndDraw(sidebar, empty);
    setAndDraw(plain, empty);
    setAndDraw(sidebar, domainList);
    setAndDraw(plain, nameList);

    std::vector<double> sidebarWall, plainWall, sidebarCpu, plainCpu, wallRatios, cpuRatios;
    for (int round = 0; round < kRounds; ++round) {
        setAndDraw(plain, empty);
        const Times p = setAndDraw(plain, nameList);
        setAndDraw(sidebar, empty);
        const Times s = setAndDraw(sidebar, domainList);
        plainWall.push_back(p.wallMs);
        plainCpu.push_back(p.cpuMs);
        sidebarWall.push_back(s.wallMs);
        sidebarCpu.push_back(s.cpuMs);
        wallRatios.push_back(s.wallMs / p.wallMs);
        cpuRatios.push_back(s.cpuMs / p.cpuMs);
    }
    const auto rows = sidebar.root->findChild<QQuickItem*>(QStringLiteral("domainRows"));
    std::printf(
        "%d domains, medians of %d rounds, from setting the list to the next frame\n"
        "(wall time, and the CPU time of the GUI thread, which builds, lays out and draws):\n",
        kDomains, kRounds);
    std::printf("  plain column of %d texts  %8.1f ms wall  %8.1f ms CPU\n", kDomains,
                median(plainWall), median(plainCpu));
    std::printf("  Sidebar                   %8.1f ms wall  %8.1f ms CPU\n", median(sidebarWall),
                median(sidebarCpu));
    std::printf("  ratio sidebar / plain     %8.2f wall     %8.2f CPU  (target <= 2.00)\n",
                median(wallRatios), median(cpuRatios));
    std::printf("  rows built by the sidebar (those in and near its view): %d\n",
                rows ? static_cast<int>(rows->childItems().size()) - 1 : -1);
    return 0;
}
