/*
 * Checks, table by table, the rules that tie an instance code to its mapper name and mount point,
 * and the decisions taken from storage phases and block signatures. The functions are called with
 * plain values and compared with literal rows; the path resolution test alone installs fakes, to
 * supply mount information. Some cases tie two functions together: names are built and parsed
 * back, stored phases are converted both ways, and the allowed phase steps must agree with the
 * phase policy. Keep such pairs in step when changing one of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/storage/InstanceStorage.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::storage {
namespace {

using P = InstanceStoragePhase;

// The code is appended to fixed prefixes as it stands. An empty code, spaces and slashes pass
// through unchecked, so a caller that needs a usable name must check the code first.
TEST(StorageNames, ForwardTable) {
    const struct {
        std::string code, name, mapper_path, mount_point;
    } rows[] = {
        {"I1", "qx-I1", "/dev/mapper/qx-I1", "/mnt/I1"},
        {"", "qx-", "/dev/mapper/qx-", "/mnt/"},
        {" a/b ", "qx- a/b ", "/dev/mapper/qx- a/b ", "/mnt/ a/b "},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LuksMapperNameForInstance(row.code), row.name);
        EXPECT_EQ(LuksMapperPathForInstance(row.code), row.mapper_path);
        EXPECT_EQ(MountPointForInstance(row.code), row.mount_point);
    }
}

// The two inverses treat what follows the code differently. A mapper path must end with the code,
// so "/dev/mapper/qx-I1/x" gives nothing, while a mount path may go deeper and "/mnt/I1/data/x"
// still gives I1. Both match the prefix exactly, including case and the leading slash, and return
// an empty string when no code is found.
TEST(StorageNames, InverseTables) {
    const struct {
        std::string path, code;
    } mapper[] = {
        {"/dev/mapper/qx-I1", "I1"},     {"/dev/mapper/qx-I1/x", ""},
        {"/dev/mapper/other", ""},       {"/dev/mapper/qx-", ""},
        {"/dev/mapper/QX-I1", ""},       {"dev/mapper/qx-I1", ""},
        {"/dev/mapper/qx-qx-I", "qx-I"}, {"", ""},
    };
    // The prefix is removed once: "qx-qx-I" gives "qx-I", which is itself a valid code.
    for (const auto& row : mapper) {
        EXPECT_EQ(InstanceCodeFromMapperPath(row.path), row.code) << row.path;
    }
    const struct {
        std::string path, code;
    } mount[] = {
        {"/mnt/I1", "I1"}, {"/mnt/I1/data/x", "I1"}, {"/mnt/", ""},   {"/media/I1", ""},
        {"/mnt", ""},      {"/mnt//x", ""},          {"/MNT/I1", ""}, {"mnt/I1", ""},
    };
    // In "/mnt//x" the first component after the prefix is empty, so the result is empty and not
    // "x".
    for (const auto& row : mount) {
        EXPECT_EQ(InstanceCodeFromMountPath(row.path), row.code) << row.path;
    }
    // Forward then inverse gives the code back for codes without "/".
    for (const std::string code : {"I1", "x", "TMP_I42"}) {
        // A slash breaks the round trip: "a/b" gives an empty code from the mapper path and "a"
        // from the mount path.
        EXPECT_EQ(InstanceCodeFromMapperPath(LuksMapperPathForInstance(code)), code);
        EXPECT_EQ(InstanceCodeFromMountPath(MountPointForInstance(code)), code);
    }
}

// The code is taken from the mapper source if it names one, then from the mount point or the path.
// In the row with the other instance's mapper, the source says I2 while the mount says I1, and I2
// wins. The returned mount point is the standard one for that code, "/mnt/I2", even though the
// device is mounted somewhere else.
TEST(ResolveInstancePathFromMountInfo, Table) {
    const struct {
        const char* name;
        // Says whether mount information was obtained. When false, the code can still come from
        // the path, but the result is never mapper-backed.
        bool resolved;
        std::string path, mount_point, source;
        InstancePathInfo want;
    } rows[] = {
        {"mapper at root",
         true,
         "/mnt/I1",
         "/mnt/I1",
         "/dev/mapper/qx-I1",
         {"/mnt/I1", "I1", "/mnt/I1", true, true}},
        {"mapper inside",
         true,
         "/mnt/I1/a/b",
         "/mnt/I1",
         "/dev/mapper/qx-I1",
         {"/mnt/I1/a/b", "I1", "/mnt/I1", true, false}},
        {"plain device",
         true,
         "/mnt/I1",
         "/mnt/I1",
         "/dev/sdb1",
         {"/mnt/I1", "I1", "/mnt/I1", false, true}},
        {"mapper mounted elsewhere",
         true,
         "/srv/x",
         "/srv",
         "/dev/mapper/qx-I1",
         {"/srv/x", "I1", "/mnt/I1", false, false}},
        {"other instance's mapper",
         true,
         "/mnt/I1",
         "/mnt/I1",
         "/dev/mapper/qx-I2",
         {"/mnt/I1", "I2", "/mnt/I2", false, false}},
        {"not resolved", false, "/mnt/I1/a", "", "", {"/mnt/I1/a", "I1", "/mnt/I1", false, false}},
        {"not resolved at root",
         false,
         "/mnt/I1",
         "",
         "",
         {"/mnt/I1", "I1", "/mnt/I1", false, true}},
        {"no code from info, path inside",
         true,
         "/mnt/I3/f",
         "/",
         "/dev/sda1",
         {"/mnt/I3/f", "I3", "/mnt/I3", false, false}},
        {"nothing", true, "/home/u", "/", "/dev/sda1", {"/home/u", "", "", false, false}},
        {"nothing unresolved", false, "", "", "", {"", "", "", false, false}},
    };
    for (const auto& row : rows) {
        const InstancePathInfo got =
            ResolveInstancePathFromMountInfo(row.resolved, row.path, row.mount_point, row.source);
        EXPECT_EQ(got.path, row.want.path) << row.name;
        EXPECT_EQ(got.instance_code, row.want.instance_code) << row.name;
        EXPECT_EQ(got.mount_point, row.want.mount_point) << row.name;
        // True when the source is the mapper of the found code and is mounted at that code's
        // standard place. A mapper mounted on "/srv" fails the second condition, a plain device
        // the first.
        EXPECT_EQ(got.mapper_backed, row.want.mapper_backed) << row.name;
        // Compares the path with the standard mount point, not with the actual one. With no code
        // both can be empty, as in the last row, and that equality must not count as being at the
        // root.
        EXPECT_EQ(got.at_mount_root, row.want.at_mount_root) << row.name;
    }
}

// Covers the step before the pure function above: fetching mount information for a path and
// passing on the platform's form of it.
TEST(ResolveInstancePath, AsksThePlatformForMountInformation) {
    {
        // The inner block limits the lifetime of the fakes, so that the call after it meets the
        // built-in platform.
        fakes::StorageFakes fakes;
        // The key is the path as the caller writes it, and the value holds the resolved one. The
        // result must carry "/mnt/I1/x", without the "./".
        fakes.platform.mount_infos["/mnt/I1/./x"] = {"/mnt/I1/x", "/mnt/I1", "/dev/mapper/qx-I1"};
        const InstancePathInfo info = ResolveInstancePath("/mnt/I1/./x");
        EXPECT_EQ(info.path, "/mnt/I1/x");
        EXPECT_EQ(info.instance_code, "I1");
        EXPECT_TRUE(info.mapper_backed);
        EXPECT_FALSE(info.at_mount_root);

        // Counting calls before and after shows that an empty path is answered without a platform
        // query; the empty result alone would not prove it.
        const std::size_t before = fakes.platform.calls().size();
        const InstancePathInfo empty = ResolveInstancePath("");
        EXPECT_TRUE(empty.path.empty() && empty.instance_code.empty());
        EXPECT_EQ(fakes.platform.calls().size(), before) << "an empty path asks nothing";
    }
    // The built-in platform resolves nothing, so not even the path survives.
    const InstancePathInfo builtin = ResolveInstancePath("/mnt/I1");
    EXPECT_EQ(builtin.path, "");
    EXPECT_EQ(builtin.instance_code, "");
    EXPECT_FALSE(builtin.mapper_backed || builtin.at_mount_root);
}

// Stored numbers outside 0 to 4 give no phase instead of falling back to a default, so an unknown
// record is not taken for a known state.
TEST(StoredPhases, CorrespondenceTable) {
    const struct {
        int stored;
        std::optional<P> storage;
    } rows[] = {
        {0, P::kPrebindReady}, {1, P::kLuksFormatPending}, {2, P::kInnerFsPending},
        {3, P::kReady},        {4, P::kReclaimPending},    {5, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(StoragePhaseFromStoredPhase(row.stored), row.storage) << row.stored;
        // The reverse direction is checked for numbers that have a phase, which makes the mapping
        // one-to-one over 0 to 4.
        if (row.storage) {
            EXPECT_EQ(StoredPhaseFromStoragePhase(*row.storage), row.stored) << row.stored;
        }
    }
    // This phase exists in memory but has no stored number, so a caller must be ready for an empty
    // result when saving.
    EXPECT_EQ(StoredPhaseFromStoragePhase(P::kRecordedVolumeOnly), std::nullopt);
    EXPECT_EQ(StoredPhaseFromStoragePhase(static_cast<P>(6)), std::nullopt);
    EXPECT_EQ(StoredPhaseFromStoragePhase(static_cast<P>(-1)), std::nullopt);
}

// Phases 1, 2 and 4 have one step each (LUKS format, inner filesystem, recorded volume) and these
// are the ones that advance on success. Phase 3 can be mounted with no step left. The remaining
// values, including -1 and 7, allow nothing, so an unexpected number does not lead to a mount or a
// format.
TEST(PhasePolicy, Table) {
    const struct {
        int phase;
        InstanceVolumePhasePolicy want;  // mountable, luks, inner, recorded, advances
    } rows[] = {
        {-1, {false, false, false, false, false}}, {0, {false, false, false, false, false}},
        {1, {true, true, false, false, true}},     {2, {true, false, true, false, true}},
        {3, {true, false, false, false, false}},   {4, {true, false, false, true, true}},
        {5, {false, false, false, false, false}},  {7, {false, false, false, false, false}},
    };
    for (const auto& row : rows) {
        const InstanceVolumePhasePolicy got =
            GetInstanceVolumePhasePolicy(static_cast<P>(row.phase));
        EXPECT_EQ(got.mountable, row.want.mountable) << row.phase;
        EXPECT_EQ(got.luks_format_step, row.want.luks_format_step) << row.phase;
        EXPECT_EQ(got.inner_fs_step, row.want.inner_fs_step) << row.phase;
        EXPECT_EQ(got.recorded_volume_step, row.want.recorded_volume_step) << row.phase;
        EXPECT_EQ(got.advances_on_success, row.want.advances_on_success) << row.phase;
    }
}

// Tries all 81 pairs from -1 to 7 against a list of three. This also rules out staying in place (2
// to 2), going back (3 to 2) and skipping a step (1 to 3).
TEST(PhaseTransitions, ExactlyThreeStepsMayBeRecorded) {
    const std::pair<int, int> allowed[] = {{1, 2}, {2, 3}, {4, 3}};
    for (int from = -1; from <= 7; ++from) {
        for (int to = -1; to <= 7; ++to) {
            bool want = false;
            for (const auto& [f, t] : allowed) {
                want = want || (f == from && t == to);
            }
            EXPECT_EQ(CanPersistInstanceStoragePhaseTransition(static_cast<P>(from),
                                                               static_cast<P>(to), true),
                      want)
                << from << "->" << to;
            // With the last argument false, even the three listed steps are refused.
            EXPECT_FALSE(CanPersistInstanceStoragePhaseTransition(static_cast<P>(from),
                                                                  static_cast<P>(to), false))
                << from << "->" << to;
        }
    }
    // Each phase that advances has a recordable step, and only those.
    for (int from = 0; from <= 5; ++from) {
        // Links the step table to the policy: a phase marked as advancing without a recordable
        // step could not save its progress, and a step without the mark would not be used. Adding
        // a phase means changing both.
        bool any = false;
        for (int to = 0; to <= 5; ++to) {
            any = any || CanPersistInstanceStoragePhaseTransition(static_cast<P>(from),
                                                                  static_cast<P>(to), true);
        }
        EXPECT_EQ(any, GetInstanceVolumePhasePolicy(static_cast<P>(from)).advances_on_success)
            << from;
    }
}

// Formatting needs both conditions: the policy of phase 2 and a status of exactly 22. Neighbouring
// values and -22 are refused, so the sign of the status matters to callers.
TEST(PhasePolicy, InnerFilesystemOnlyForStatus22InItsPhase) {
    for (int phase = 0; phase <= 5; ++phase) {
        const InstanceVolumePhasePolicy policy =
            GetInstanceVolumePhasePolicy(static_cast<P>(phase));
        for (int status : {0, 2, 21, 22, 23, -22}) {
            EXPECT_EQ(ShouldFormatInnerFilesystem(status, policy), phase == 2 && status == 22)
                << phase << "/" << status;
        }
    }
}

// ---- signatures -----------------------------------------------------------------------------

BlockSignatureProbe Probe(int status, std::string type, std::string uuid, std::string usage) {
    BlockSignatureProbe p;
    p.status = status;
    p.type = std::move(type);
    p.uuid = std::move(uuid);
    p.usage = std::move(usage);
    // Set to 0 for each probe, failed ones included, so the expected decisions below rest on
    // status and the text fields.
    p.exit_code = 0;
    return p;
}

// A signature counts as ext4 when the status is 0, the type is "ext4", the usage is "filesystem"
// and the UUID is not empty. Statuses 1, 2 and 3 have their own outcomes and are judged before the
// fields: "status 1" carries perfect ext4 data and is still a failed probe. Whatever is left,
// including a blank device and unknown statuses, is reported as unsupported.
TEST(Signatures, Ext4TestAndCreateDecision) {
    const struct {
        const char* name;
        BlockSignatureProbe probe;
        bool ext4;
        CreateDiskSignatureAction action;
    } rows[] = {
        {"ext4", Probe(0, "ext4", "U1", "filesystem"), true,
         CreateDiskSignatureAction::kUsePrebindExt4},
        {"ext4 without uuid", Probe(0, "ext4", "", "filesystem"), false,
         CreateDiskSignatureAction::kReportUnsupported},
        {"ext4 other usage", Probe(0, "ext4", "U1", "raid"), false,
         CreateDiskSignatureAction::kReportUnsupported},
        {"luks", Probe(0, "crypto_LUKS", "U1", "crypto"), false,
         CreateDiskSignatureAction::kReportUnsupported},
        {"blank", Probe(0, "", "", ""), false, CreateDiskSignatureAction::kReportUnsupported},
        {"status 1", Probe(1, "ext4", "U1", "filesystem"), false,
         CreateDiskSignatureAction::kReportProbeFailed},
        {"status 2", Probe(2, "ext4", "U1", "filesystem"), false,
         CreateDiskSignatureAction::kReportAmbiguous},
        {"status 3", Probe(3, "", "", ""), false,
         CreateDiskSignatureAction::kReportProbeUnavailable},
        {"status 9", Probe(9, "ext4", "U1", "filesystem"), false,
         CreateDiskSignatureAction::kReportUnsupported},
        {"status -1", Probe(-1, "", "", ""), false, CreateDiskSignatureAction::kReportUnsupported},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsExt4Signature(row.probe), row.ext4) << row.name;
        EXPECT_EQ(DecideCreateDiskSignatureAction(row.probe), row.action) << row.name;
    }
    // Fixes the numeric values as well as the names, so inserting or reordering enumerators fails
    // here.
    EXPECT_EQ(static_cast<int>(CreateDiskSignatureAction::kReportAmbiguous), 3);
    EXPECT_EQ(static_cast<int>(CreateDiskSignatureAction::kReportProbeUnavailable), 4);
}

// Filesystem content is matched by UUID and LUKS content by an identity that a callback reads. An
// empty expected value matches nothing, even when the probe's own value is empty too; otherwise
// missing data on both sides would pass as a match.
TEST(Signatures, FirstBindClassification) {
    int reads = 0;
    std::string identity = "LUKS-ID";
    // Captures the counter by reference so that the table can check how often the identity is
    // read, not just the outcome.
    const std::function<std::string()> reader = [&] {
        ++reads;
        return identity;
    };
    const struct {
        const char* name;
        BlockSignatureProbe probe;
        std::string uuid, luks;
        bool with_reader;
        FirstBindContent want;
        // Expected number of reader calls. It is 1 for a successful LUKS probe with a reader and
        // an expected identity, and 0 wherever the answer is already settled without a read.
        int reads;
    } rows[] = {
        {"prebind ext4", Probe(0, "ext4", "U1", "filesystem"), "U1", "LUKS-ID", true,
         FirstBindContent::kPrebindExt4, 0},
        {"other ext4", Probe(0, "ext4", "U2", "filesystem"), "U1", "LUKS-ID", true,
         FirstBindContent::kNothingRecognised, 0},
        {"no expected uuid", Probe(0, "ext4", "U1", "filesystem"), "", "", true,
         FirstBindContent::kNothingRecognised, 0},
        {"ext4 without uuid", Probe(0, "ext4", "", "filesystem"), "", "", true,
         FirstBindContent::kNothingRecognised, 0},
        {"expected luks", Probe(0, "crypto_LUKS", "x", "crypto"), "U1", "LUKS-ID", true,
         FirstBindContent::kExpectedLuks, 1},
        {"other luks", Probe(0, "crypto_LUKS", "x", "crypto"), "U1", "OTHER", true,
         FirstBindContent::kNothingRecognised, 1},
        {"luks without reader", Probe(0, "crypto_LUKS", "x", "crypto"), "U1", "LUKS-ID", false,
         FirstBindContent::kNothingRecognised, 0},
        {"luks without identity", Probe(0, "crypto_LUKS", "x", "crypto"), "U1", "", true,
         FirstBindContent::kNothingRecognised, 0},
        {"probe failed", Probe(1, "crypto_LUKS", "x", "crypto"), "U1", "LUKS-ID", true,
         FirstBindContent::kNothingRecognised, 0},
        {"probe unavailable", Probe(3, "ext4", "U1", "filesystem"), "U1", "", true,
         FirstBindContent::kNothingRecognised, 0},
    };
    for (const auto& row : rows) {
        // The counter is shared by all rows and has to start from zero for each one.
        reads = 0;
        // The null branch converts to an empty std::function, which must be tested before it is
        // called, since calling an empty one throws.
        EXPECT_EQ(ClassifyFirstBindSignature(row.probe, row.uuid, row.luks,
                                             row.with_reader ? reader : nullptr),
                  row.want)
            << row.name;
        EXPECT_EQ(reads, row.reads) << row.name;
    }
}

// Here an empty expected UUID accepts any ext4 signature that has a UUID, the opposite of the
// first-bind classification. A given UUID must match exactly, including case.
TEST(Signatures, AcceptablePrebindExt4) {
    EXPECT_TRUE(IsAcceptablePrebindExt4(Probe(0, "ext4", "U1", "filesystem"), ""));
    EXPECT_TRUE(IsAcceptablePrebindExt4(Probe(0, "ext4", "U1", "filesystem"), "U1"));
    EXPECT_FALSE(IsAcceptablePrebindExt4(Probe(0, "ext4", "U1", "filesystem"), "u1"));
    EXPECT_FALSE(IsAcceptablePrebindExt4(Probe(0, "ext4", "", "filesystem"), ""));
    EXPECT_FALSE(IsAcceptablePrebindExt4(Probe(0, "xfs", "U1", "filesystem"), ""));
    EXPECT_FALSE(IsAcceptablePrebindExt4(Probe(2, "ext4", "U1", "filesystem"), ""));
}

// A recorded size of zero or less sets no demand, so any actual size passes. A positive one must
// be equal: 5 against 6 fails, and so does 6 against 0.
TEST(Sizes, RecordedSizeAndCandidateMerge) {
    const struct {
        std::int64_t recorded, actual;
        bool ok;
    } sizes[] = {{0, 5, true}, {5, 5, true}, {5, 6, false}, {-1, 6, true}, {6, 0, false}};
    for (const auto& row : sizes) {
        EXPECT_EQ(IsRecordedSizeAcceptable(row.recorded, row.actual), row.ok)
            << row.recorded << "/" << row.actual;
    }

    // The calls below share this variable and depend on their order, each one starting from what
    // the last one left.
    std::string merged;
    EXPECT_TRUE(MergeFirstBindCandidateDevice("", merged));
    EXPECT_EQ(merged, "");
    EXPECT_TRUE(MergeFirstBindCandidateDevice("/dev/sdb", merged));
    EXPECT_EQ(merged, "/dev/sdb");
    // An empty candidate is accepted and must not erase the device already found.
    EXPECT_TRUE(MergeFirstBindCandidateDevice("", merged));
    EXPECT_TRUE(MergeFirstBindCandidateDevice("/dev/sdb", merged));
    // A second, different device is a conflict. The call returns false and keeps the first one, as
    // the next line checks.
    EXPECT_FALSE(MergeFirstBindCandidateDevice("/dev/sdc", merged));
    EXPECT_EQ(merged, "/dev/sdb");
}

// Trim removes spaces, tabs, carriage returns and line feeds at the ends, but not vertical tabs or
// form feeds. NormalizePath turns backslashes into slashes and changes nothing else, so
// surrounding blanks stay. GetFileName accepts both separators and gives an empty string when the
// path ends in one, as with "dir/".
TEST(TextHelpers, Table) {
    const struct {
        std::string in, trim, normalized, name;
    } rows[] = {
        {"", "", "", ""},
        {" \t\r\n", "", " \t\r\n", " \t\r\n"},
        {"\t a b \n", "a b", "\t a b \n", "\t a b \n"},
        {"\va\f", "\va\f", "\va\f", "\va\f"},
        {"a\\b/c.txt", "a\\b/c.txt", "a/b/c.txt", "c.txt"},
        {"dir/", "dir/", "dir/", ""},
        {"C:\\x\\", "C:\\x\\", "C:/x/", ""},
        {"plain", "plain", "plain", "plain"},
        {"/", "/", "/", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Trim(row.in), row.trim) << row.in;
        EXPECT_EQ(NormalizePath(row.in), row.normalized) << row.in;
        EXPECT_EQ(GetFileName(row.in), row.name) << row.in;
    }
}

}  // namespace
}  // namespace vesta::storage
