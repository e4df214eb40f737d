// The virtual-machine probe over fake /sys and /proc trees, and the rendering switches it sets.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

#include "app/startup/VirtualMachineProbe.h"
#include "tests/support/ScopedEnv.h"

namespace {

// Holds no hypervisor word, so a row using it can be recognised as a guest only by its vendor or
// product text.
constexpr char kBareFlags[] = "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sse sse2 ht\n";
// The hypervisor word sits mid-line between other flags, so finding it takes a search of the whole
// list.
constexpr char kGuestFlags[] =
    "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sse sse2 hypervisor lahf_lm\n";

// One fake machine and the verdict expected for it. The name becomes the suffix of the test name,
// so it must be unique and hold only letters, digits and underscores.
struct ProbeCase {
    const char* name;
    const char* vendor;    // nullptr: no such file
    const char* product;   // nullptr: no such file
    const char* cpuFlags;  // nullptr: no /proc/cpuinfo
    bool virtualMachine;
};

// Creates the parent directories first, because QFile::open does not. The file closes on return,
// so its text is on disk before the probe reads it.
bool write(const QString& path, const char* text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) >= 0;
}

class VirtualMachineProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(VirtualMachineProbe, SetsSoftwareRenderingOnlyInsideAVirtualMachine) {
    const ProbeCase& c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dmi = root.path() + QStringLiteral("/sys/class/dmi/id/");
    // A null field leaves the file out altogether, so the probe meets a missing file and not an
    // empty one.
    if (c.vendor) {
        ASSERT_TRUE(write(dmi + QStringLiteral("sys_vendor"), c.vendor));
    }
    if (c.product) {
        ASSERT_TRUE(write(dmi + QStringLiteral("product_name"), c.product));
    }
    if (c.cpuFlags) {
        // Two processor blocks, as on a two-core machine, with the flags line repeated in each and
        // never first in the file.
        const QByteArray cpuinfo = QByteArray("processor\t: 0\nvendor_id\t: GenuineIntel\n") +
                                   c.cpuFlags + "\nprocessor\t: 1\n" + c.cpuFlags;
        ASSERT_TRUE(write(root.path() + QStringLiteral("/proc/cpuinfo"), cpuinfo.constData()));
    }
    // Both variables must start unset: a value inherited from the shell would fail the rows that
    // expect no change.
    coffrel::test::ScopedEnv opengl("QT_OPENGL", std::nullopt);
    coffrel::test::ScopedEnv mesa("LIBGL_ALWAYS_SOFTWARE", std::nullopt);

    EXPECT_EQ(runsInVirtualMachine(root.path()), c.virtualMachine);
    EXPECT_EQ(applyVirtualMachineRendering(root.path()), c.virtualMachine);
    if (c.virtualMachine) {
        EXPECT_EQ(qgetenv("QT_OPENGL"), "software");
        EXPECT_EQ(qgetenv("LIBGL_ALWAYS_SOFTWARE"), "1");
    } else {
        // Checks for unset, not just empty: a variable set to an empty string would fail here.
        EXPECT_FALSE(qEnvironmentVariableIsSet("QT_OPENGL"));
        EXPECT_FALSE(qEnvironmentVariableIsSet("LIBGL_ALWAYS_SOFTWARE"));
    }
}

// Rows with bare flags and a true verdict show that the vendor and product texts are enough alone.
// The two Microsoft rows share a vendor, so the product must decide between them. With
// nohypervisor and hypervisorx the verdict stays false, so the flag has to match as a whole word.
// With no files at all the answer is false.
INSTANTIATE_TEST_SUITE_P(
    Trees, VirtualMachineProbe,
    ::testing::Values(
        ProbeCase{"vmware", "VMware, Inc.\n", "VMware Virtual Platform\n", kBareFlags, true},
        ProbeCase{"virtualbox", "innotek GmbH\n", "VirtualBox\n", kBareFlags, true},
        ProbeCase{"xen", "Xen\n", "HVM domU\n", kBareFlags, true},
        ProbeCase{"qemu", "QEMU\n", "Standard PC (Q35 + ICH9, 2009)\n", kBareFlags, true},
        ProbeCase{"kvm_product_only", "Red Hat\n", "KVM\n", kBareFlags, true},
        ProbeCase{"hyperv", "Microsoft Corporation\n", "Virtual Machine\n", kBareFlags, true},
        ProbeCase{"microsoft_hardware", "Microsoft Corporation\n", "Surface Laptop 4\n", kBareFlags,
                  false},
        ProbeCase{"bare_metal", "Dell Inc.\n", "XPS 13 9310\n", kBareFlags, false},
        ProbeCase{"cpu_flag_alone", nullptr, nullptr, kGuestFlags, true},
        ProbeCase{"cpu_flag_on_unknown_vendor", "Dell Inc.\n", "PowerEdge R640\n", kGuestFlags,
                  true},
        ProbeCase{"flag_name_inside_another", "Dell Inc.\n", "XPS\n",
                  "flags\t\t: fpu nohypervisor hypervisorx\n", false},
        ProbeCase{"nothing_readable", nullptr, nullptr, nullptr, false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
