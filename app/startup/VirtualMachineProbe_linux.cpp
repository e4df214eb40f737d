/*
 * Decides whether rendering should be left to software by looking for signs of virtual hardware,
 * then records the decision in the process environment. The firmware texts are tried first, and
 * the processor flags are consulted only when those name no hypervisor. Nothing is cached, so each
 * call probes the files under the given root again.
 */
#include "app/startup/VirtualMachineProbe.h"

#include <QFile>
#include <QStringList>
#include <QtGlobal>
#include <array>

namespace {

// An unopenable file gives an empty string, which matches no mark. The trim drops the line end
// that follows the text.
QString readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// Vendor and product texts that only virtual hardware reports. Microsoft also makes real
// machines, so its vendor counts only together with its virtual machine's product name.
bool namesHypervisor(const QString& vendor, const QString& product) {
    // Marks must stay lower case, since they are sought in lowered text: "VMware, Inc." becomes
    // "vmware, inc." and contains "vmware".
    static constexpr std::array<const char*, 6> kMarks{"vmware", "virtualbox", "innotek",
                                                       "xen",    "qemu",       "kvm"};
    const QString v = vendor.toLower();
    const QString p = product.toLower();
    for (const char* mark : kMarks) {
        const QLatin1String m(mark);
        if (v.contains(m) || p.contains(m)) {
            return true;
        }
    }
    return v.contains(QLatin1String("microsoft")) && p.contains(QLatin1String("virtual machine"));
}

bool cpuReportsHypervisor(const QString& cpuinfoPath) {
    QFile file(cpuinfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromLatin1(file.readLine());
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0 || line.left(colon).trimmed() != QLatin1String("flags")) {
            continue;
        }
        const QStringList flags = line.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& flag : flags) {
            // The last flag still carries the line's newline, hence the trim; the whole word must
            // match.
            if (flag.trimmed() == QLatin1String("hypervisor")) {
                return true;
            }
        }
        return false;  // every processor lists the same flags
    }
    return false;
}

}  // namespace

bool runsInVirtualMachine(const QString& root) {
    // "/" becomes "", so the paths below start with a single slash; "/tmp/fake/" becomes
    // "/tmp/fake".
    const QString base = root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
    const QString dmi = base + QStringLiteral("/sys/class/dmi/id/");
    if (namesHypervisor(readSmallFile(dmi + QStringLiteral("sys_vendor")),
                        readSmallFile(dmi + QStringLiteral("product_name")))) {
        return true;
    }
    return cpuReportsHypervisor(base + QStringLiteral("/proc/cpuinfo"));
}

bool applyVirtualMachineRendering(const QString& root) {
    if (!runsInVirtualMachine(root)) {
        return false;
    }
    // Replaces a value already set in the environment; processes started later inherit both
    // variables.
    qputenv("QT_OPENGL", "software");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    return true;
}
