#pragma once
// Whether the console runs inside a virtual machine, where the graphics driver is often a slow or
// broken passthrough and rendering is better left to software.
//
// Linux (VirtualMachineProbe_linux.cpp): the firmware's system vendor and product name
// (<root>/sys/class/dmi/id/sys_vendor and product_name) name a known hypervisor (VMware,
// VirtualBox, Xen, QEMU/KVM, Microsoft's virtual machine), or the processor reports the
// "hypervisor" flag (<root>/proc/cpuinfo). `root` replaces "/" so that tests can read fake trees.
// Threading: any thread; the probe reads files only. Errors: a file that cannot be read counts as
// "no sign of a virtual machine".

#include <QString>

// True when one of the signs above is present under `root`.
bool runsInVirtualMachine(const QString& root = QStringLiteral("/"));

// Inside a virtual machine sets QT_OPENGL=software (the OpenGL choice where Qt offers one) and
// LIBGL_ALWAYS_SOFTWARE=1 (Mesa's software rasteriser, what makes rendering software here);
// outside one sets nothing. Returns whether it set them. Call before the application object.
bool applyVirtualMachineRendering(const QString& root = QStringLiteral("/"));
