// The mount's file system run in-process over a volume in memory: what each
// operation answers and leaves on the medium, the names and attributes it
// shows, and that a failed write at any point answers EIO and leaves no
// entry dangling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stamp_cases.h"
#include "test_support.h"
#include "volume_invariants.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/mount/modes.h"
#include "vq2/mount/volume_file_system.h"
#include "vq2/sector_cache.h"
#include "vq2/text.h"
#include "vq2/volume.h"
#include "vq2_run.h"

namespace vq2::mount {
namespace {

// The member of that exact name, or nullopt when there is none or it cannot
// be read.
std::optional<FoundMember> FindNamed(Volume& volume, std::string_view path) {
  MemberResult found = FindMemberNamed(volume, path);
  if (!found.ok()) return std::nullopt;
  return found.value;
}

// The slot that lists the chain is left as it is, so a caller gets a directory entry that points
// at freed sectors. The ASSERT macros need a void function and end just this one: after a failure
// here the caller carries on.
void FreeChain(Volume& volume, uint32_t address) {
  Result<FileChain> chain = ReadFileChain(volume, address);
  ASSERT_TRUE(chain.ok());
  ASSERT_TRUE(ReleaseFileChain(volume, chain.value).ok());
}

using test::Transfer;

// Dates are read and written as local time; the tests fix it to UTC.
const bool kUtc = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The initialiser runs before main, so the zone is set before the first test asks for a local
  // time. The value returned serves to give the constant something to hold.
  return true;
}();

// Bytes that differ from sector to sector and from seed to seed.
std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The remainder is 0 to 250, so with the 1 added each byte is 1 to 251 and no byte is zero: a
    // sector left blank or a zero-filled tail cannot pass for content. The i / 512 term shifts
    // each sector against the last. With seed 1, byte 0 is 2, byte 1 is 133 and byte 512 is 67080
    // % 251 + 1 = 64. Seeds that are 251 apart give the same bytes.
    bytes[i] = static_cast<uint8_t>((i * 131 + i / 512 * 7 + seed) % 251 + 1);
  }
  return bytes;
}

// The image is built on the first call and then shared by reference. A Rig takes its image by
// value, so each one changes a copy of its own and this one stays new.
const std::vector<uint8_t>& NewVolume() {
  static const std::vector<uint8_t> bytes = test::NewVolumeBytes();
  return bytes;
}

// A volume in memory behind a device that fails the transfers fault picks,
// mounted, with the file system over it.
// With cached, the volume reads through the sector cache, and the file
// system keeps its listings, as vq2 mount has them.
struct Rig {
  // The device and the report option keep a pointer to this Rig, and the volume and cache refer to
  // its other members, so a Rig has to stay where it was built. The cache is made in either case;
  // cached decides whether the volume reads through it or straight from the device.
  explicit Rig(bool read_only = false, std::vector<uint8_t> image = NewVolume(),
               bool cached = false)
      : memory(std::move(image)),
        device(memory,
               [this](const Transfer& transfer) {
                 // The write is counted before the fault is asked, so the fault sees a count that
                 // includes the write it is deciding on, and a failed write is counted too.
                 // RunWithFault numbers writes from 1 on the strength of this.
                 if (transfer.kind == Transfer::kWrite) ++writes;
                 return fault && fault(transfer);
               }),
        cache(device),
        volume(cached ? static_cast<SectorDevice&>(cache) : device,
               kKivoProfile, fixed.services()) {
    // A constructor cannot use the ASSERT macros, which return a value-less return; the exception
    // makes the test fail instead of letting it run on an unmounted volume.
    if (!volume.Mount().ok()) throw std::runtime_error("mount failed");
    VolumeFileSystem::Options options;
    options.read_only = read_only;
    // The file system is handed the same cache the volume reads through, and not one of its own,
    // so both work from one picture of the medium.
    if (cached) options.sectors = &cache;
    options.uid = 1000;
    options.gid = 100;
    options.report = [this](const std::string& line) {
      reports.push_back(line);
    };
    fs = std::make_unique<VolumeFileSystem>(volume, options);
  }

  // Writes bytes as a new file or over an existing one, as cp does; the
  // first error.
  int Put(const std::string& path, const std::vector<uint8_t>& bytes) {
    OpenFile* file = nullptr;
    int opened = fs->Create(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, file);
    if (opened != 0) return opened;
    int written = fs->Write(*file, reinterpret_cast<const char*>(bytes.data()),
                            bytes.size(), 0);
    // Release comes even after a failed write, so that the open file is not left behind. Its
    // answer counts as much as the write's: contents are held until the file is flushed or
    // released, and an error in recording them, such as -EIO or -ENOSPC, may first show here.
    int released = fs->Release(*file);
    return written < 0 ? written : released;
  }

  // The file's bytes as the mount reads them; nullopt when it cannot.
  std::optional<std::vector<uint8_t>> Get(const std::string& path) {
    OpenFile* file = nullptr;
    if (fs->Open(path.c_str(), O_RDONLY, file) != 0) return std::nullopt;
    // One byte more than the largest file, so that a single read takes a whole file of any
    // permitted size and one that came back too long would show in the comparison.
    std::vector<char> buffer(kLargestFileBytes + 1);
    int read = fs->Read(*file, buffer.data(), buffer.size(), 0);
    fs->Release(*file);
    if (read < 0) return std::nullopt;
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + read);
  }

  // The names a directory lists, sorted.
  std::vector<std::string> Names(const std::string& path) {
    std::vector<std::string> names;
    EXPECT_EQ(fs->ReadDirectory(path.c_str(), names), 0) << path;
    EXPECT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], ".");
    EXPECT_EQ(names[1], "..");
    names.erase(names.begin(),
                names.begin() + std::min<std::size_t>(2, names.size()));
    // The two dot entries are gone before the sort. The order is by byte, so capitals come before
    // small letters: the expected lists read D, E, F, f, g.
    std::sort(names.begin(), names.end());
    return names;
  }

  struct stat Stat(const std::string& path) {
    // Starts zeroed, so that when the attributes cannot be had the caller still gets defined
    // values; the failed EXPECT marks the test but does not stop it.
    struct stat info {};
    EXPECT_EQ(fs->GetAttributes(path.c_str(), info, nullptr), 0) << path;
    return info;
  }

  // Empty means that no transfer fails. Tests set it after they have filled the volume, so the
  // set-up is not hit. It and the write count are declared before the device whose callback uses
  // them, so both exist before the first transfer.
  std::function<bool(const Transfer&)> fault;
  // Counts from the construction of the Rig on, set-up included. To number the writes of one
  // operation, take the count before it and subtract.
  int writes = 0;
  // From here down the order of declaration carries weight. Members are built top to bottom, and
  // each of the device, the cache, the volume and the file system needs the ones above it; they
  // are destroyed in reverse, so the file system goes before its volume.
  test::FixedServices fixed;
  test::MemoryDevice memory;
  test::FailingDevice device;
  SectorCache cache;
  Volume volume;
  std::unique_ptr<VolumeFileSystem> fs;
  std::vector<std::string> reports;
};

// The raw listing of the directory at address: every member's trimmed name,
// hidden or not, sorted.
std::vector<std::string> RawNames(Volume& volume, uint32_t address) {
  // This asks the volume's own listing and not the mounted file system, which leaves out members
  // it cannot show. That is how a test sees a second member of the same name. The names are the
  // volume's bytes, Windows-1252, and the address is that of the directory's descriptor.
  Result<std::vector<ListRow>> listed = ListDirectory(volume, address);
  EXPECT_TRUE(listed.ok());
  std::vector<std::string> names;
  for (const ListRow& row : listed.value) {
    names.emplace_back(TrimBlanks(row.name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Everything a walk of the mount shows, one line a member: path, inode,
// mode, size and times, directories listed below their line.
std::string View(VolumeFileSystem& fs, const std::string& path = "/") {
  struct stat info {};
  // An error becomes part of the text and does not fail the test here, so two views can be
  // compared even when something in them cannot be read: the same error at the same path counts as
  // equal.
  if (int got = fs.GetAttributes(path.c_str(), info, nullptr); got != 0) {
    return path + " error " + std::to_string(got) + "\n";
  }
  std::string line = path + " " + std::to_string(info.st_ino) + " " +
                     std::to_string(info.st_mode) + " " +
                     std::to_string(info.st_size) + " " +
                     std::to_string(info.st_mtime) + " " +
                     std::to_string(info.st_ctime) + "\n";
  if (!S_ISDIR(info.st_mode)) return line;
  std::vector<std::string> names;
  if (int listed = fs.ReadDirectory(path.c_str(), names); listed != 0) {
    return line + path + " listing error " + std::to_string(listed) + "\n";
  }
  // The first two entries are "." and "..". They stay out of the sort and of the walk below;
  // following "." would list the same directory over again.
  std::sort(names.begin() + 2, names.end());
  for (std::size_t i = 2; i < names.size(); ++i) {
    // The root already ends in its slash, so joining it like any other path would give "//name".
    line += View(fs, (path == "/" ? "/" : path + "/") + names[i]);
  }
  return line;
}

// --- Attributes and dates ---

TEST(MountModesTest, AttributeBytesAndModes) {
  struct Case {
    uint8_t attributes;
    bool directory;
    mode_t mode;
  };
  // The owner's read right has no bit of its own: byte 0x00 still shows as 0400. Bit 0x01 is the
  // owner's write and 0x02 the owner's execute; 0x25 is 0x01 with 0x04 and 0x20, which add read
  // for group and others and give 0644. A directory shows the owner's execute right whether or not
  // 0x02 is set, so 0x01 is 0600 for a file and 0700 for a directory.
  const Case kCases[] = {
      {0x00, false, 0400},  // r--------
      {0x01, false, 0600},  // rw-------: what every recording writes
      {0x03, false, 0700}, {0x25, false, 0644},  // rw-r--r--
      {0xFF, false, 0777}, {0x80, false, 0401},
      {0x01, true, 0700},  // a new directory can be entered
      {0x00, true, 0500},  {0xB5, true, 0755},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ModeForAttributes(c.attributes, c.directory), c.mode)
        << int{c.attributes} << (c.directory ? " directory" : " file");
    // The way back is not an exact inverse for directories: the mode holds the owner's execute
    // right, so the byte gains 0x02. 0xB5 shows as 0755, and 0755 is written as 0xB5 | 0x02 =
    // 0xB7. A file's byte comes back unchanged.
    EXPECT_EQ(AttributesForMode(c.mode, c.directory),
              c.directory ? (c.attributes | 0x02) : c.attributes)
        << std::oct << c.mode;
  }
}

TEST(MountModesTest, ModesNoByteHolds) {
  struct Case {
    mode_t mode;
    bool directory;
  };
  // 0200 and 0000 lack the owner's read right, which the byte cannot withhold. 04755, 02644 and
  // 01777 carry the set-user, set-group and sticky bits, for which the byte has no room. 0600 on a
  // directory lacks the owner's execute right, which a directory is always shown with. ChangeMode
  // takes nullopt as "accept and write nothing".
  const Case kCases[] = {
      {0200, false},  {0000, false}, {04755, false},
      {02644, false}, {01777, true}, {0600, true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(AttributesForMode(c.mode, c.directory), std::nullopt)
        << std::oct << c.mode;
  }
}

// Stat shows each stamp as its local time; a stamp that holds no date shows
// the time the file system began, whatever the clock says later.
TEST(MountDatesTest, StatShowsEachStampOrTheMountsStart) {
  Rig rig;
  ASSERT_EQ(rig.Put("/a", Pattern(10, 1)), 0);
  const uint32_t address = FindNamed(rig.volume, "/a")->address;
  rig.fixed.clock.now = {2030, 3, 1, 12, 0, 0};
  // The file system is rebuilt while the clock stands in 2030, and the clock is then moved to
  // 2031. A stamp without a date must show the 2030 time, which tells the start of the file system
  // from the time of the call.
  rig.fs = std::make_unique<VolumeFileSystem>(rig.volume,
                                              VolumeFileSystem::Options{});
  rig.fixed.clock.now = {2031, 1, 1, 0, 0, 0};
  constexpr time_t kBegan = 1898596800;  // 1 March 2030 12:00:00
  for (const test::StampCase& c : test::kStampCases) {
    const DateTimeStamp stamp = test::StampOf(c.bytes);
    const time_t shown = c.time ? c.utc_seconds : kBegan;
    // The stamps are put straight into the memory behind the mounted volume. This works because
    // the Rig is not cached, so the next Stat reads the sector again.
    auto fdt = rig.memory.sector(address);
    std::copy(stamp.begin(), stamp.end(), fdt.begin() + desc::kModified);
    std::copy(stamp.begin(), stamp.end(), fdt.begin() + desc::kCreated);
    struct stat info = rig.Stat("/a");
    EXPECT_EQ(info.st_mtim.tv_sec, shown) << c.what;
    EXPECT_EQ(info.st_atim.tv_sec, shown) << c.what;
    EXPECT_EQ(info.st_ctim.tv_sec, shown) << c.what;
  }
}

// utimens writes the stamp of the time's local date, and a time the stamp
// cannot hold as the nearest it can.
TEST(MountDatesTest, UtimensWritesTheStampClampedToItsYears) {
  struct Case {
    time_t time;
    DateTimeStamp stamp;
    time_t shown;
  };
  // Stamps are packed decimal: 0x20 0x15 0x03 0x12 is 12 March 2015. The first case and the two
  // limits come back as given. The times from 1983 and 1970 become the first second of 2000, and
  // the first second of 2100 becomes the last of 2099, so for these the time shown differs from
  // the time set.
  const Case kCases[] = {
      {1426136767, {0x20, 0x15, 0x03, 0x12, 0x05, 0x06, 0x07, 0}, 1426136767},
      {946684800, {0x20, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0}, 946684800},
      {425174400, {0x20, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0}, 946684800},
      {0, {0x20, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0}, 946684800},
      {4102444799, {0x20, 0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 0}, 4102444799},
      {4102444800, {0x20, 0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 0}, 4102444799},
  };
  Rig rig;
  ASSERT_EQ(rig.Put("/a", Pattern(10, 1)), 0);
  const uint32_t address = FindNamed(rig.volume, "/a")->address;
  for (const Case& c : kCases) {
    // Entry 0 is the access time and entry 1 the modification time, as utimensat has them.
    // UTIME_OMIT leaves the access time alone, and the stamp has to follow from entry 1.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {c.time, 0}};
    ASSERT_EQ(rig.fs->SetTimes("/a", times, nullptr), 0) << c.time;
    EXPECT_TRUE(test::BytesEqual(
        std::span(rig.memory.sector(address)).subspan(desc::kModified, 8),
        c.stamp))
        << c.time;
    EXPECT_EQ(rig.Stat("/a").st_mtim.tv_sec, c.shown) << c.time;
  }
}

// --- Reading and writing ---

TEST(MountFsTest, FilesOfManySizesRoundTripAndAreSavedOnTheVolume) {
  Rig rig;
  ASSERT_EQ(rig.fs->MakeDirectory("/D"), 0);
  ASSERT_EQ(rig.fs->MakeDirectory("/D/E"), 0);
  // The sizes sit on both sides of a sector's end: 511, 512 and 513 bytes take one, one and two
  // sectors. 0 is a file without data, and the larger ones span many sectors. The low byte of the
  // size is the seed, so most of the files differ in content as well as in length.
  const std::size_t kSizes[] = {0, 1, 511, 512, 513, 1024, 5000, 100000};
  for (std::size_t size : kSizes) {
    std::string path = "/D/E/f" + std::to_string(size);
    ASSERT_EQ(rig.Put(path, Pattern(size, static_cast<uint8_t>(size))), 0)
        << path;
  }
  EXPECT_EQ(rig.Names("/"), std::vector<std::string>{"D"});
  EXPECT_EQ(rig.Names("/D"), std::vector<std::string>{"E"});
  EXPECT_EQ(rig.Names("/D/E").size(), std::size(kSizes));

  // Read back through a volume mounted afresh: what was saved.
  Rig again(false, rig.memory.bytes);
  for (std::size_t size : kSizes) {
    std::string path = "/D/E/f" + std::to_string(size);
    EXPECT_EQ(again.Get(path), Pattern(size, static_cast<uint8_t>(size)))
        << path;
    struct stat info = again.Stat(path);
    EXPECT_EQ(info.st_size, static_cast<off_t>(size));
    EXPECT_EQ(info.st_mode, S_IFREG | 0600);
    EXPECT_EQ(info.st_uid, 1000u);
    EXPECT_EQ(info.st_gid, 100u);
    EXPECT_EQ(info.st_blocks, static_cast<blkcnt_t>(SectorsForFile(size)));
  }
  EXPECT_EQ(again.Stat("/D").st_mode, S_IFDIR | 0700);
  // The root shows 0755 although a directory made through the mount shows 0700. It is not a matter
  // of its attribute byte being changed by chmod: a chmod of the root is accepted and writes
  // nothing.
  EXPECT_EQ(again.Stat("/").st_mode, S_IFDIR | 0755);
  EXPECT_TRUE(test::HoldsTogether(rig.memory.bytes));
}

TEST(MountFsTest, StatfsCountsSectors) {
  Rig rig;
  struct statvfs before {};
  ASSERT_EQ(rig.fs->StatFileSystem(before), 0);
  EXPECT_EQ(before.f_bsize, kSectorSize);
  EXPECT_EQ(before.f_blocks, kVolumeSectors);
  EXPECT_EQ(before.f_bfree, kNewFreeSectors);
  EXPECT_EQ(before.f_namemax, kMaxNameLength);
  ASSERT_EQ(rig.Put("/a", Pattern(1000, 1)), 0);  // an FDT and 2 sectors
  struct statvfs after {};
  ASSERT_EQ(rig.fs->StatFileSystem(after), 0);
  // 1000 bytes need two sectors of 512 and the descriptor a third. The directory entry goes into a
  // slot of the data sector the root already has, so it costs no sector.
  EXPECT_EQ(after.f_bfree, kNewFreeSectors - 3);
}

TEST(MountFsTest, DatesShowAndUtimensWritesModified) {
  Rig rig;
  ASSERT_EQ(rig.Put("/a", Pattern(10, 1)), 0);
  struct stat info = rig.Stat("/a");
  // This number is 21 December 2026 03:14:27 in UTC, the time the fixed services give until a test
  // moves their clock.
  EXPECT_EQ(info.st_mtim.tv_sec, 1797822867);  // the fixed clock
  EXPECT_EQ(info.st_ctim.tv_sec, 1797822867);

  const struct timespec kTimes[2] = {{0, UTIME_OMIT}, {1426136767, 0}};
  ASSERT_EQ(rig.fs->SetTimes("/a", kTimes, nullptr), 0);
  Rig again(false, rig.memory.bytes);
  EXPECT_EQ(again.Stat("/a").st_mtim.tv_sec, 1426136767);  // 12/03/2015
  EXPECT_EQ(again.Stat("/a").st_ctim.tv_sec, 1797822867);  // Created stays

  const struct timespec kOmit[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  // With both times omitted there is nothing to set, and the call must succeed without touching
  // the medium, not even to refresh a stamp.
  std::vector<uint8_t> before = rig.memory.bytes;
  ASSERT_EQ(rig.fs->SetTimes("/a", kOmit, nullptr), 0);
  EXPECT_TRUE(test::BytesEqual(rig.memory.bytes, before));
}

TEST(MountFsTest, ChmodWritesTheAttributeByteOrNothing) {
  Rig rig;
  ASSERT_EQ(rig.Put("/a", Pattern(10, 1)), 0);
  ASSERT_EQ(rig.fs->MakeDirectory("/D"), 0);
  ASSERT_EQ(rig.fs->ChangeMode("/a", 0644, nullptr), 0);
  ASSERT_EQ(rig.fs->ChangeMode("/D", 0755, nullptr), 0);
  std::vector<uint8_t> before = rig.memory.bytes;
  // Neither maps onto the byte: accepted, nothing written.
  EXPECT_EQ(rig.fs->ChangeMode("/a", 0244, nullptr), 0);
  // 0244 lacks the owner's read right and 04755 has the set-user bit, so neither has an attribute
  // byte. The root is a different case: 0700 would fit a directory's byte, yet nothing is written
  // for it either. Answering 0 to all three keeps a copying program that sets modes from failing.
  EXPECT_EQ(rig.fs->ChangeMode("/D", 04755, nullptr), 0);
  EXPECT_EQ(rig.fs->ChangeMode("/", 0700, nullptr), 0);
  EXPECT_TRUE(test::BytesEqual(rig.memory.bytes, before));

  Rig again(false, rig.memory.bytes);
  EXPECT_EQ(again.Stat("/a").st_mode, S_IFREG | 0644);
  EXPECT_EQ(again.Stat("/D").st_mode, S_IFDIR | 0755);
  std::optional<FoundMember> a = FindNamed(again.volume, "/a");
  std::optional<FoundMember> d = FindNamed(again.volume, "/D");
  ASSERT_TRUE(a && d);
  EXPECT_EQ(a->descriptor[desc::kAttributes], 0x25);  // shown as rw-r--r--
  EXPECT_EQ(d->descriptor[desc::kAttributes], 0xB7);  // shown as rwxr-xr-x
}

TEST(MountFsTest, OwnerCanOnlyStayTheOneShown) {
  Rig rig;
  // 1000 and 100 are the ids the Rig gives the mount. An id of -1 means "leave as it is", as in
  // chown, so it passes for the one half while the other half is still compared.
  EXPECT_EQ(rig.fs->ChangeOwner(1000, 100), 0);
  EXPECT_EQ(rig.fs->ChangeOwner(static_cast<uid_t>(-1), 100), 0);
  EXPECT_EQ(rig.fs->ChangeOwner(0, static_cast<gid_t>(-1)), -EPERM);
  EXPECT_EQ(rig.fs->ChangeOwner(1000, 0), -EPERM);
}

// --- Names ---

TEST(MountFsTest, NamesAreWindows1252OnTheVolumeAndUtf8OnTheHost) {
  Rig rig;
  ASSERT_EQ(rig.Put("/caf\xC3\xA9", Pattern(5, 1)), 0);
  // The literal is split because a hex escape takes in every hex digit after it: in one piece, the
  // "be" of "ber" would become part of \x9C.
  ASSERT_EQ(rig.fs->MakeDirectory("/\xC3\x9C"
                                  "ber"),
            0);
  EXPECT_EQ(RawNames(rig.volume, kNewRdtAddress),
            (std::vector<std::string>{"caf\xE9",
                                      "\xDC"
                                      "ber"}));
  EXPECT_EQ(rig.Names("/"), (std::vector<std::string>{"caf\xC3\xA9",
                                                      "\xC3\x9C"
                                                      "ber"}));
  EXPECT_EQ(rig.Get("/caf\xC3\xA9"), Pattern(5, 1));
  struct stat info {};
  // A character that Windows-1252 lacks cannot be the name of any member, so a lookup answers that
  // there is none. Making such a name is refused with -EILSEQ instead, as the next test shows.
  EXPECT_EQ(rig.fs->GetAttributes("/\xE6\x97\xA5", info, nullptr), -ENOENT);
}

TEST(MountFsTest, NewNamesTheVolumeCannotHoldAreRefused) {
  struct Case {
    std::string name;
    int error;
  };
  const Case kCases[] = {
      {"\xE6\x97\xA5\xE6\x9C\xAC", -EILSEQ},  // beyond Windows-1252
      {std::string(65, 'x'), -ENAMETOOLONG},
      {"a:b", -EINVAL},
      {"a?", -EINVAL},
      {"*", -EINVAL},
      {"a\\b", -EINVAL},
      {" lead", -EINVAL},  // looked up trimmed, it would be another name
      {"trail ", -EINVAL},
  };
  Rig rig;
  ASSERT_EQ(rig.Put("/ok", Pattern(3, 1)), 0);
  std::vector<uint8_t> before = rig.memory.bytes;
  for (const Case& c : kCases) {
    std::string path = "/" + c.name;
    OpenFile* file = nullptr;
    EXPECT_EQ(rig.fs->Create(path.c_str(), O_WRONLY | O_CREAT, file), c.error)
        << c.name;
    EXPECT_EQ(rig.fs->MakeDirectory(path.c_str()), c.error) << c.name;
    // The same name must give the same errno through all three ways of making one. The member to
    // be renamed exists, so the error can come from the new name alone, and the comparison after
    // the loop shows that it kept its old one.
    EXPECT_EQ(rig.fs->Rename("/ok", path.c_str(), 0), c.error) << c.name;
  }
  EXPECT_TRUE(test::BytesEqual(rig.memory.bytes, before));
  // 64 bytes on the volume are 128 bytes of UTF-8 here, and fit.
  std::string longest;
  for (int i = 0; i < 64; ++i) longest += "\xC3\xA9";
  EXPECT_EQ(rig.fs->MakeDirectory(("/" + longest).c_str()), 0);
}

// Bytes 0x80 to 0x9F are the typographic characters of Windows-1252, both
// ways; the five it leaves undefined are no host name and cannot be made.
TEST(MountFsTest, Windows1252CharactersAreNamesBothWays) {
  Rig rig;
  const std::string defined =
      "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B"
      "\x8C\x8E\x91\x92\x93\x94\x95\x96\x97\x98\x99"
      "\x9A\x9B\x9C\x9E\x9F";
  // Character for character the same order as the bytes above: 0x80 is the euro sign, 0x82 the low
  // quote and so on, with 0x81, 0x8D, 0x8F, 0x90 and 0x9D left out of both. Of the 32 byte values
  // from 0x80 to 0x9F this leaves 27.
  const std::string typed =
      "\u20AC\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039"
      "\u0152\u017D\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122"
      "\u0161\u203A\u0153\u017E\u0178";
  ASSERT_EQ(rig.Put("/" + typed, Pattern(5, 1)), 0);
  ASSERT_EQ(rig.fs->MakeDirectory("/d\u2019s"), 0);
  EXPECT_EQ(RawNames(rig.volume, kNewRdtAddress),
            (std::vector<std::string>{"d\x92s", defined}));
  EXPECT_EQ(rig.Names("/"), (std::vector<std::string>{"d\u2019s", typed}));
  EXPECT_EQ(rig.Get("/" + typed), Pattern(5, 1));
  std::vector<uint8_t> before = rig.memory.bytes;
  for (const char* undefined :
       {"\u0081", "\u008D", "\u008F", "\u0090", "\u009D"}) {
    OpenFile* file = nullptr;
    const std::string path = std::string("/x") + undefined;
    EXPECT_EQ(rig.fs->Create(path.c_str(), O_WRONLY | O_CREAT, file), -EILSEQ);
  }
  EXPECT_TRUE(test::BytesEqual(rig.memory.bytes, before));
}

// A directory's path with its closing "/" stays within 512 characters, as
// vq2 keeps it: past it, no lookup could name what is inside.
TEST(MountFsTest, NoPathIsMadeOrMovedPastTheLimit) {
  Rig rig;
  const std::string d60(60, 'd');
  std::string deep;
  for (int i = 0; i < 8; ++i) {
    deep += "/" + d60;
    ASSERT_EQ(rig.fs->MakeDirectory(deep.c_str()), 0);
  }
  // 489 with its "/"; 22 more and a "/" reach 512.
  EXPECT_EQ(rig.fs->MakeDirectory((deep + "/" + std::string(22, 'e')).c_str()),
            0);
  ASSERT_EQ(rig.fs->MakeDirectory("/m"), 0);
  ASSERT_EQ(rig.fs->MakeDirectory(("/m/" + std::string(40, 'k')).c_str()), 0);
  std::vector<uint8_t> before = rig.memory.bytes;
  EXPECT_EQ(rig.fs->MakeDirectory((deep + "/" + std::string(23, 'e')).c_str()),
            -ENAMETOOLONG);
  OpenFile* file = nullptr;
  // A file has no closing slash, so it gets one character more than a directory before it is
  // refused: 489 + 24 = 513, against 489 + 23 + 1 = 513 for the directory above.
  EXPECT_EQ(rig.fs->Create((deep + "/" + std::string(24, 'f')).c_str(),
                           O_WRONLY | O_CREAT, file),
            -ENAMETOOLONG);
  // The new path of /m itself would fit, at 491 with its slash. It is the directory inside that
  // does not: 491 + 40 + 1 = 532. So a rename has to measure the whole tree it moves. Under one
  // level of 60 the same tree needs 64 + 41 = 105 and may go.
  EXPECT_EQ(rig.fs->Rename("/m", (deep + "/m").c_str(), 0), -ENAMETOOLONG);
  EXPECT_TRUE(test::BytesEqual(rig.memory.bytes, before));
  EXPECT_EQ(rig.fs->Rename("/m", ("/" + d60 + "/m").c_str(), 0), 0);
}

// A volume whose root lists members no host name can stand for, made with
// the core, which takes any name its caller gives.
std::vector<uint8_t> VolumeWithOddNames() {
  test::MemoryDevice memory(NewVolume());
  test::FixedServices fixed;
  Volume volume(memory, kKivoProfile, fixed.services());
  volume.Mount();
  DirectoryRef root = CurrentDirectory(volume);
  auto record = [&](const std::string& name, uint8_t seed) {
    RecordRequest request{test::BytesSource(Pattern(100, seed)), 100, name,
                          root, kKivoProfile.file};
    Result<uint32_t> recorded = RecordFile(volume, request);
    // The function returns a value, so it cannot use the ASSERT macros; throwing keeps a
    // half-built volume from reaching the test.
    if (!recorded.ok()) throw std::runtime_error("recording failed");
    return recorded.value;
  };
  // The order and the sizes decide the sector numbers that the reports below are compared with.
  // Each 100-byte file takes a descriptor and one data sector, so descriptors lie two apart: "a/b"
  // at 12, "." at 14, ".." at 16, the second "same" at 18 and "gone" at 20. The two files called
  // "same" have different seeds, so that reading one tells which it is.
  record("same", 1);
  record("a/b", 2);
  record(".", 3);
  record("..", 4);
  record("same", 5);
  uint32_t gone = record("gone", 6);
  // Recorded while "gone" still holds its sectors. Were "gone" freed first, this file could be
  // given them, and the slot meant to point at a deleted descriptor would point at a live one.
  record("ok", 7);
  // A slot left pointing at a deleted FDT, as a fault could leave it.
  FreeChain(volume, gone);
  return memory.bytes;
}

TEST(MountFsTest, MembersNoHostNameCanStandForAreHiddenAndReportedOnce) {
  Rig rig(false, VolumeWithOddNames());
  EXPECT_EQ(rig.Names("/"), (std::vector<std::string>{"ok", "same"}));
  // Listing a second time must give the same names and add no report; the list compared below
  // holds one line for each hidden member after both calls.
  EXPECT_EQ(rig.Names("/"), (std::vector<std::string>{"ok", "same"}));
  EXPECT_EQ(rig.reports,
            (std::vector<std::string>{
                "/: the member at sector 12 is not shown: its name 'a/b' "
                "cannot be a host file name",
                "/: the member at sector 14 is not shown: its name '.' cannot "
                "be a host file name",
                "/: the member at sector 16 is not shown: its name '..' "
                "cannot be a host file name",
                "/: the member at sector 18 is not shown: an earlier member "
                "has the same name 'same'",
                "/: the member at sector 20 is not shown: its descriptor is "
                "neither a file's nor a directory's",
            }));
  // The name leads to the member shown, the first in slot order.
  EXPECT_EQ(rig.Get("/same"), Pattern(100, 1));
  struct stat info {};
  EXPECT_EQ(rig.fs->GetAttributes("/gone", info, nullptr), -ENOENT);
}

// --- Refusals ---

TEST(MountFsTest, RefusalsAnswerTheirErrnoAndWriteNothing) {
  Rig rig;
  ASSERT_EQ(rig.Put("/f", Pattern(10, 1)), 0);
  ASSERT_EQ(rig.fs->MakeDirectory("/D"), 0);
  ASSERT_EQ(rig.Put("/D/g", Pattern(10, 2)), 0);
  ASSERT_EQ(rig.fs->MakeDirectory("/E"), 0);
  std::vector<uint8_t> before = rig.memory.bytes;
  OpenFile* file = nullptr;
  struct stat info {};
  // The calls are made while this table is being built, from top to bottom and on one volume, and
  // the loop afterwards just compares answers. Each case therefore relies on the earlier ones
  // having changed nothing, which the byte comparison at the end confirms for all of them
  // together.
  const struct {
    const char* what;
    int answer;
    int error;
  } kCases[] = {
      {"open a directory", rig.fs->Open("/D", O_RDONLY, file), -EISDIR},
      {"open a missing file", rig.fs->Open("/x", O_RDONLY, file), -ENOENT},
      {"look through a file", rig.fs->GetAttributes("/f/x", info, nullptr),
       -ENOTDIR},
      {"create with O_EXCL", rig.fs->Create("/f", O_CREAT | O_EXCL, file),
       -EEXIST},
      {"create in a missing directory", rig.fs->Create("/x/y", O_CREAT, file),
       -ENOENT},
      {"mkdir over a file", rig.fs->MakeDirectory("/f"), -EEXIST},
      {"mkdir over a directory", rig.fs->MakeDirectory("/D"), -EEXIST},
      {"unlink a directory", rig.fs->Unlink("/D"), -EISDIR},
      {"unlink a missing file", rig.fs->Unlink("/x"), -ENOENT},
      {"rmdir a file", rig.fs->RemoveDirectory("/f"), -ENOTDIR},
      {"rmdir a full directory", rig.fs->RemoveDirectory("/D"), -ENOTEMPTY},
      {"rmdir the root", rig.fs->RemoveDirectory("/"), -EBUSY},
      {"truncate a directory", rig.fs->Truncate("/D", 0, nullptr), -EISDIR},
      {"truncate too far",
       rig.fs->Truncate("/f", kLargestFileBytes + 1, nullptr), -EFBIG},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.answer, c.error) << c.what;
  EXPECT_TRUE(test::BytesEqual(rig.memory.bytes, before));
}

// A member the core would not remove, because its descriptor chain runs
// into another member, is refused with EIO before anything is written, by
// unlink and rmdir and by a rename onto it, and stays listed.
TEST(MountFsTest, AMemberWhoseChainNamesAnotherIsRefusedWritingNothing) {
  Rig rig;
  ASSERT_EQ(rig.Put("/F", Pattern(600, 1)), 0);
  ASSERT_EQ(rig.Put("/G", Pattern(10, 2)), 0);
  ASSERT_EQ(rig.Put("/b", Pattern(10, 3)), 0);
  ASSERT_EQ(rig.fs->MakeDirectory("/E"), 0);
  ASSERT_EQ(rig.fs->MakeDirectory("/X"), 0);
  ASSERT_EQ(rig.fs->MakeDirectory("/Y"), 0);
  // Addresses are taken from the undamaged volume. Once the descriptors below are changed, the
  // chains of F and E run into other members.
  const uint32_t g = FindNamed(rig.volume, "/G")->address;
  const uint32_t x = FindNamed(rig.volume, "/X")->address;
  // F goes on in G's FDT; E goes on in X, an empty directory of its own.
  WriteU32(rig.memory.sector(FindNamed(rig.volume, "/F")->address),
           desc::kNextDescriptor, g);
  // E's data sector holds deleted slots to its end, so that its listing
  // goes on where its descriptor points.
  const uint32_t e = FindNamed(rig.volume, "/E")->address;
  WriteU32(rig.memory.sector(e), desc::kNextDescriptor, x);
  std::fill_n(rig.memory.sector(e + 1).begin(), kSectorSize, uint8_t{0xFF});
  const std::vector<uint8_t> before = rig.memory.bytes;
  // Functions and not answers, unlike the table of refusals above: each change runs inside the
  // loop, so the medium can be compared right after it and the change that wrote is named.
  const struct {
    const char* what;
    std::function<int()> change;
  } kCases[] = {
      {"rm F", [&] { return rig.fs->Unlink("/F"); }},
      {"mv b F", [&] { return rig.fs->Rename("/b", "/F", 0); }},
      {"rmdir E", [&] { return rig.fs->RemoveDirectory("/E"); }},
      {"mv Y E", [&] { return rig.fs->Rename("/Y", "/E", 0); }},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.change(), -EIO) << c.what;
    EXPECT_TRUE(test::BytesEqual(rig.memory.bytes, before)) << c.what;
  }
  EXPECT_EQ(rig.Names("/"),
            (std::vector<std::string>{"E", "F", "G", "X", "Y", "b"}));
  // G's descriptor is now also reached through F. Removing F by following its chain would have
  // freed G as well, so G must still read whole.
  EXPECT_EQ(rig.Get("/G"), Pattern(10, 2));
}

TEST(MountFsTest, AReadOnlyMountRefusesEveryChange) {
  std::vector<uint8_t> image;
  {
    // The volume is filled by a writable Rig in a scope of its own; what carries over to the
    // read-only one is the copy of its bytes.
    Rig writer;
    ASSERT_EQ(writer.Put("/f", Pattern(10, 1)), 0);
    ASSERT_EQ(writer.fs->MakeDirectory("/D"), 0);
    image = writer.memory.bytes;
  }
  Rig rig(true, image);
  OpenFile* file = nullptr;
  const struct timespec kNow[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  const struct {
    const char* what;
    int answer;
  } kCases[] = {
      {"open for writing", rig.fs->Open("/f", O_WRONLY, file)},
      {"open with O_TRUNC", rig.fs->Open("/f", O_RDONLY | O_TRUNC, file)},
      {"create", rig.fs->Create("/g", O_CREAT | O_WRONLY, file)},
      {"mkdir", rig.fs->MakeDirectory("/E")},
      {"rmdir", rig.fs->RemoveDirectory("/D")},
      {"unlink", rig.fs->Unlink("/f")},
      {"rename", rig.fs->Rename("/f", "/g", 0)},
      {"truncate", rig.fs->Truncate("/f", 0, nullptr)},
      {"utimens", rig.fs->SetTimes("/f", kNow, nullptr)},
      {"chmod", rig.fs->ChangeMode("/f", 0644, nullptr)},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.answer, -EROFS) << c.what;
  // Stricter than comparing the bytes: a write that put back what was already there would leave
  // the image equal but still be counted.
  EXPECT_EQ(rig.writes, 0);
  EXPECT_TRUE(test::BytesEqual(rig.memory.bytes, image));
  EXPECT_EQ(rig.Get("/f"), Pattern(10, 1));
  struct statvfs info {};
  ASSERT_EQ(rig.fs->StatFileSystem(info), 0);
  EXPECT_TRUE(info.f_flag & ST_RDONLY);
}

// --- Renames ---

// What a rename leaves: the names each directory lists, by path.
using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;

TEST(MountFsTest, RenamesAndMoves) {
  // The file /f and the directory /F exist side by side, so the listings also show that names
  // differing in case are different members.
  const Listing kUnchanged{
      {"/", {"D", "E", "F", "f", "g"}}, {"/D", {"in"}}, {"/E", {}}};
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    unsigned int flags;
    int error;
    Listing after;
  };
  // A case lists just the directories that its rename should affect or leave telling evidence in.
  // Refused ones expect the listing unchanged, and each case starts from a fresh volume, so their
  // order does not matter.
  const Case kCases[] = {
      {"a file", "/f", "/h", 0, 0, {{"/", {"D", "E", "F", "g", "h"}}}},
      {"a directory",
       "/D",
       "/D2",
       0,
       0,
       {{"/", {"D2", "E", "F", "f", "g"}}, {"/D2", {"in"}}}},
      {"a file onto a file", "/f", "/g", 0, 0, {{"/", {"D", "E", "F", "g"}}}},
      {"a directory onto an empty one",
       "/D",
       "/E",
       0,
       0,
       {{"/", {"E", "F", "f", "g"}}, {"/E", {"in"}}}},
      {"onto itself", "/f", "/f", 0, 0, kUnchanged},
      {"a file into another directory",
       "/f",
       "/D/f",
       0,
       0,
       {{"/", {"D", "E", "F", "g"}}, {"/D", {"f", "in"}}}},
      {"a file into another directory under a new name",
       "/f",
       "/E/x",
       0,
       0,
       {{"/", {"D", "E", "F", "g"}}, {"/E", {"x"}}}},
      {"a directory into another",
       "/D",
       "/E/D",
       0,
       0,
       {{"/", {"E", "F", "f", "g"}}, {"/E", {"D"}}, {"/E/D", {"in"}}}},
      {"a file onto a file in another directory",
       "/g",
       "/D/in",
       0,
       0,
       {{"/", {"D", "E", "F", "f"}}, {"/D", {"in"}}}},
      {"a directory into itself", "/D", "/D/x", 0, -EINVAL, kUnchanged},
      {"into a missing directory", "/f", "/X/f", 0, -ENOENT, kUnchanged},
      {"a directory onto a full one", "/E", "/D", 0, -ENOTEMPTY, kUnchanged},
      {"a file onto a directory", "/f", "/E", 0, -EISDIR, kUnchanged},
      {"a directory onto a file", "/E", "/f", 0, -ENOTDIR, kUnchanged},
      {"with RENAME_NOREPLACE", "/f", "/g", RENAME_NOREPLACE, -EEXIST,
       kUnchanged},
      {"with RENAME_EXCHANGE", "/f", "/g", RENAME_EXCHANGE, -EINVAL,
       kUnchanged},
      {"a missing member", "/x", "/y", 0, -ENOENT, kUnchanged},
  };
  for (const Case& c : kCases) {
    Rig rig;
    ASSERT_EQ(rig.Put("/f", Pattern(700, 1)), 0);
    ASSERT_EQ(rig.Put("/g", Pattern(300, 2)), 0);
    ASSERT_EQ(rig.fs->MakeDirectory("/D"), 0);
    ASSERT_EQ(rig.Put("/D/in", Pattern(10, 3)), 0);
    ASSERT_EQ(rig.fs->MakeDirectory("/E"), 0);
    ASSERT_EQ(rig.fs->MakeDirectory("/F"), 0);
    // Taken before the rename, because afterwards the old name no longer leads to the member. It
    // is nullopt in the case whose source does not exist.
    std::optional<FoundMember> moved = FindNamed(rig.volume, c.from);
    EXPECT_EQ(rig.fs->Rename(c.from, c.to, c.flags), c.error) << c.what;

    Rig again(false, rig.memory.bytes);
    for (const auto& [path, names] : c.after) {
      EXPECT_EQ(again.Names(path), names) << c.what << ": " << path;
    }
    EXPECT_TRUE(test::HoldsTogether(rig.memory.bytes)) << c.what;
    if (c.error == 0 && moved) {
      // The member itself moved: its descriptor, not a copy.
      std::optional<FoundMember> there = FindNamed(again.volume, c.to);
      ASSERT_TRUE(there) << c.what;
      // The same address means that the slot was moved and the data left in place. Where the
      // target existed, it also shows that the name now leads to the source's descriptor and not
      // to the one replaced.
      EXPECT_EQ(there->address, moved->address) << c.what;
      if (IsFileDescriptor(moved->descriptor)) {
        // In the cases that succeed, the files moved are /f and /g, so whatever is not /f must
        // hold the content of /g.
        EXPECT_EQ(again.Get(c.to), std::string(c.from) == "/f"
                                       ? Pattern(700, 1)
                                       : Pattern(300, 2))
            << c.what;
      }
    }
  }
}

// --- Open files ---

TEST(MountFsTest,
     ANewVersionIsRecordedThenTakesTheOldSlotThenTheOldOneIsFreed) {
  Rig rig;
  ASSERT_EQ(rig.Put("/keep", Pattern(10, 9)), 0);
  ASSERT_EQ(rig.Put("/f", Pattern(3000, 1)), 0);
  ASSERT_EQ(rig.fs->ChangeMode("/f", 0644, nullptr), 0);
  uint32_t old = FindNamed(rig.volume, "/f")->address;

  test::FixedServices later;
  // A second volume is mounted on the same memory with a later clock, so a date carried over from
  // the old version can be told from one set by the new.
  later.clock.now = {2027, 1, 2, 3, 4, 5};
  test::RecordingDevice recording(rig.memory);
  Volume watched(recording, kKivoProfile, later.services());
  ASSERT_TRUE(watched.Mount().ok());
  VolumeFileSystem fs(watched, {});
  OpenFile* file = nullptr;
  ASSERT_EQ(fs.Open("/f", O_WRONLY | O_TRUNC, file), 0);
  std::vector<uint8_t> fresh = Pattern(5000, 2);
  ASSERT_EQ(fs.Write(*file, reinterpret_cast<const char*>(fresh.data()),
                     fresh.size(), 0),
            5000);
  // Opening and writing have their own transfers. Clearing them leaves the ones made on Release,
  // whose order is the point here.
  recording.transfers.clear();
  ASSERT_EQ(fs.Release(*file), 0);

  uint32_t now = FindNamed(watched, "/f")->address;
  ASSERT_NE(now, old);
  // Gives the position of the first or the last write that starts at the sector, or -1 when there
  // is none. A longer write that merely runs across the sector does not match.
  auto write_of = [&](uint32_t sector, bool last) {
    std::ptrdiff_t found = -1;
    for (std::size_t i = 0; i < recording.transfers.size(); ++i) {
      const Transfer& t = recording.transfers[i];
      if (t.kind == Transfer::kWrite && t.first == sector) {
        found = static_cast<std::ptrdiff_t>(i);
        if (!last) break;
      }
    }
    return found;
  };
  // The new FDT comes first, then the one write of the root's data sector
  // that hands the old slot to it, then the old FDT is marked deleted.
  std::ptrdiff_t new_fdt = write_of(now, false);
  // The last write of the root's sector is compared with the first write of the old descriptor, so
  // the slot must have been fully settled before the old version is touched. Were the old one
  // marked deleted first, a fault between the two would leave the name pointing at a deleted
  // descriptor.
  std::ptrdiff_t switched = write_of(kNewRootDataAddress, true);
  std::ptrdiff_t old_fdt = write_of(old, false);
  // Checking this one for -1 is enough. If the switch or the deletion were missing, its -1 would
  // be the larger side of a comparison below and fail it.
  ASSERT_GE(new_fdt, 0);
  EXPECT_LT(new_fdt, switched);
  EXPECT_LT(switched, old_fdt);
  EXPECT_EQ(ReadU32(test::SectorOf(rig.memory.bytes, kNewRootDataAddress), 4),
            now);  // the second slot, where /f was

  Rig again(false, rig.memory.bytes);
  EXPECT_EQ(again.Names("/"), (std::vector<std::string>{"f", "keep"}));
  EXPECT_EQ(again.Get("/f"), fresh);
  struct stat info = again.Stat("/f");
  EXPECT_EQ(info.st_mode, S_IFREG | 0644);     // the attributes carried
  EXPECT_EQ(info.st_ctim.tv_sec, 1797822867);  // so is Created
  // The date of the later clock: the new version keeps its Created date and attributes but is
  // stamped with its own modification time.
  EXPECT_EQ(info.st_mtim.tv_sec, 1798859045);  // 02/01/2027 03:04:05
  EXPECT_EQ(test::SectorOf(rig.memory.bytes, old)[2], 'E');
  EXPECT_TRUE(test::HoldsTogether(rig.memory.bytes));
}

TEST(MountFsTest, DatesAndModesSetWhileWritingAreKeptWhenRecorded) {
  Rig rig;
  OpenFile* file = nullptr;
  ASSERT_EQ(rig.fs->Create("/f", O_WRONLY | O_CREAT, file), 0);
  std::vector<uint8_t> bytes = Pattern(2000, 4);
  ASSERT_EQ(rig.fs->Write(*file, reinterpret_cast<const char*>(bytes.data()),
                          bytes.size(), 0),
            2000);
  struct stat written {};
  // With an open file given, the path may be null and the answer comes from the open file. Its
  // size and date are those of the contents written so far, before Release has recorded them.
  ASSERT_EQ(rig.fs->GetAttributes(nullptr, written, file), 0);
  EXPECT_EQ(written.st_mtim.tv_sec, 1797822867);  // the clock at the write
  // cp -p sets the date and mode before it closes.
  const struct timespec kTimes[2] = {{0, UTIME_OMIT}, {1426136767, 0}};
  // The date is set after the last write and before the file is recorded. Recording must keep it
  // and not stamp the file with the clock again, or the date a copy carries over would be lost.
  ASSERT_EQ(rig.fs->SetTimes(nullptr, kTimes, file), 0);
  ASSERT_EQ(rig.fs->ChangeMode(nullptr, 0640, file), 0);
  struct stat open_info {};
  ASSERT_EQ(rig.fs->GetAttributes(nullptr, open_info, file), 0);
  EXPECT_EQ(open_info.st_size, 2000);
  EXPECT_EQ(open_info.st_mtim.tv_sec, 1426136767);
  ASSERT_EQ(rig.fs->Release(*file), 0);

  Rig again(false, rig.memory.bytes);
  struct stat info = again.Stat("/f");
  EXPECT_EQ(info.st_size, 2000);
  EXPECT_EQ(info.st_mode, S_IFREG | 0640);
  EXPECT_EQ(info.st_mtim.tv_sec, 1426136767);
}

TEST(MountFsTest, AnOpenFileOutlivesItsNameAndFollowsARename) {
  Rig rig;
  ASSERT_EQ(rig.Put("/f", Pattern(600, 1)), 0);
  OpenFile* reader = nullptr;
  ASSERT_EQ(rig.fs->Open("/f", O_RDWR, reader), 0);
  ASSERT_EQ(rig.fs->Unlink("/f"), 0);
  EXPECT_EQ(rig.Names("/"), std::vector<std::string>{});
  char buffer[700];
  // The buffer is larger than the file, so the read stops at the file's end with 600. The contents
  // stay available to the open file although its name and its sectors have been given up.
  EXPECT_EQ(rig.fs->Read(*reader, buffer, sizeof buffer, 0), 600);
  EXPECT_EQ(rig.fs->Write(*reader, "x", 1, 0), 1);
  std::vector<uint8_t> unlinked = rig.memory.bytes;
  EXPECT_EQ(rig.fs->Release(*reader), 0);  // nothing is recorded
  EXPECT_TRUE(test::BytesEqual(rig.memory.bytes, unlinked));

  // A file renamed while it is written is recorded under its new name.
  OpenFile* writer = nullptr;
  ASSERT_EQ(rig.fs->Create("/a", O_WRONLY | O_CREAT, writer), 0);
  ASSERT_EQ(rig.fs->Write(*writer, "hello", 5, 0), 5);
  // The file is still open with five bytes not yet recorded. The rename has to reach the open file
  // too, or Release would bring the contents back under the old name.
  ASSERT_EQ(rig.fs->Rename("/a", "/b", 0), 0);
  ASSERT_EQ(rig.fs->Release(*writer), 0);
  Rig again(false, rig.memory.bytes);
  EXPECT_EQ(again.Names("/"), std::vector<std::string>{"b"});
  EXPECT_EQ(again.Get("/b"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(test::HoldsTogether(rig.memory.bytes));
}

TEST(MountFsTest, TruncateByPathTakesEffectAtOnce) {
  Rig rig;
  ASSERT_EQ(rig.Put("/f", Pattern(3000, 1)), 0);
  ASSERT_EQ(rig.fs->Truncate("/f", 700, nullptr), 0);
  Rig again(false, rig.memory.bytes);
  std::vector<uint8_t> expected = Pattern(3000, 1);
  expected.resize(700);
  EXPECT_EQ(again.Get("/f"), expected);
  ASSERT_EQ(again.fs->Truncate("/f", 900, nullptr), 0);
  // Growing from 700 to 900 must add 200 zero bytes and not bring back the 2300 that were cut off.
  // Those are all non-zero, as Pattern gives no zeros, so old data showing through would be seen.
  expected.resize(900, 0);
  EXPECT_EQ(again.Get("/f"), expected);
}

// --- Space ---

TEST(MountFsTest, ANewVersionThatFitsNowhereFailsAndTheOldOneStays) {
  Rig rig;
  std::vector<uint8_t> old = Pattern(900000, 1);
  ASSERT_EQ(rig.Put("/big", old), 0);
  std::vector<uint8_t> before = rig.memory.bytes;

  OpenFile* file = nullptr;
  ASSERT_EQ(rig.fs->Open("/big", O_WRONLY | O_TRUNC, file), 0);
  std::vector<uint8_t> fresh = Pattern(900000, 2);
  // The write itself succeeds because it changes the contents held for the open file. Space is
  // needed when they are recorded: the new version is written before the old one is freed, so both
  // must fit at once, at 1758 data sectors each.
  ASSERT_EQ(rig.fs->Write(*file, reinterpret_cast<const char*>(fresh.data()),
                          fresh.size(), 0),
            900000);
  EXPECT_EQ(rig.fs->Flush(*file), -ENOSPC);
  // The file is back at its recorded version, for this opener too.
  std::vector<char> back(old.size() + 1);
  EXPECT_EQ(rig.fs->Read(*file, back.data(), back.size(), 0), 900000);
  EXPECT_TRUE(std::equal(old.begin(), old.end(),
                         reinterpret_cast<uint8_t*>(back.data())));
  // The failed version was dropped with the first Flush, so nothing is left to record and neither
  // this call nor Release reports the error again.
  EXPECT_EQ(rig.fs->Flush(*file), 0);
  EXPECT_EQ(rig.fs->Release(*file), 0);
  EXPECT_TRUE(test::BytesEqual(rig.memory.bytes, before));
  EXPECT_EQ(rig.Get("/big"), old);

  // Beyond what any volume holds a write fails at once.
  ASSERT_EQ(rig.fs->Open("/big", O_WRONLY, file), 0);
  // One byte at this offset would make the file one longer than the largest. At one offset less
  // the file ends exactly on the limit and the write is taken; it is Release that then finds no
  // room for it beside the old version.
  EXPECT_EQ(rig.fs->Write(*file, "x", 1, kLargestFileBytes), -EFBIG);
  EXPECT_EQ(rig.fs->Write(*file, "x", 1, kLargestFileBytes - 1), 1);
  EXPECT_EQ(rig.fs->Release(*file), -ENOSPC);
  EXPECT_EQ(rig.Get("/big"), old);
}

TEST(MountFsTest, AFullDirectoryRefusesANewMember) {
  Rig rig;
  // A directory's data sector has 512 bytes and a slot takes 4, so 128 members fill it. The files
  // are empty, so it is the slots that run out and not the sectors.
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(rig.Put("/n" + std::to_string(i), {}), 0) << i;
  }
  std::vector<uint8_t> before = rig.memory.bytes;
  OpenFile* file = nullptr;
  // Refused on Create and not left until Release, so a program learns that there is no slot before
  // it writes anything.
  EXPECT_EQ(rig.fs->Create("/one-more", O_CREAT | O_WRONLY, file), -ENOSPC);
  EXPECT_EQ(rig.fs->MakeDirectory("/D"), -ENOSPC);
  EXPECT_TRUE(test::BytesEqual(rig.memory.bytes, before));
  // A new version takes the old one's slot, so a full directory still
  // takes it, and lists no more members than before.
  EXPECT_EQ(rig.Put("/n5", Pattern(10, 1)), 0);
  EXPECT_EQ(rig.Get("/n5"), Pattern(10, 1));
  EXPECT_EQ(rig.Names("/").size(), 128u);
}

// --- Faults ---

// A change as a user makes it, on a volume that holds /keep, /f, /g, /D
// with /D/in, and the empty /E; check says whether what the change left is
// whole: the old state or the new, never a member listed twice or half
// written.
struct Change {
  const char* what;
  std::function<int(Rig&)> run;
  // Called on a volume mounted afresh from the medium the change left behind, so it judges what
  // was written and not what the running file system remembers.
  std::function<::testing::AssertionResult(Rig&)> check;
  // When false, the change is tried with a single failing write, after which writes work again,
  // and not with all later ones failing too.
  bool survives_power_cut;  // every later write failing as well
};

void Populate(Rig& rig) {
  ASSERT_EQ(rig.Put("/keep", Pattern(100, 9)), 0);
  ASSERT_EQ(rig.Put("/f", Pattern(3000, 1)), 0);
  ASSERT_EQ(rig.Put("/g", Pattern(700, 2)), 0);
  ASSERT_EQ(rig.fs->MakeDirectory("/D"), 0);
  ASSERT_EQ(rig.Put("/D/in", Pattern(10, 3)), 0);
  ASSERT_EQ(rig.fs->MakeDirectory("/E"), 0);
}

::testing::AssertionResult Holds(Rig& rig, const std::string& path,
                                 const std::vector<std::vector<uint8_t>>& any) {
  // Passes when the file equals one of the given versions in full. A mixture of two, a cut-off one
  // or one that cannot be read fails with the path in the message.
  std::optional<std::vector<uint8_t>> got = rig.Get(path);
  if (!got) return ::testing::AssertionFailure() << path << " cannot be read";
  for (const auto& bytes : any) {
    if (*got == bytes) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << path << " holds " << got->size() << " bytes of neither version";
}

::testing::AssertionResult Listed(Rig& rig, std::vector<std::string> before,
                                  std::vector<std::string> after) {
  // Both lists are taken by value so that they can be sorted here; callers may give them in any
  // order. The root has to match one list completely, so a member that shows under both its old
  // and its new name matches neither.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  std::vector<std::string> names = rig.Names("/");
  if (names == before || names == after) return ::testing::AssertionSuccess();
  std::string shown;
  for (const std::string& name : names) shown += " " + name;
  return ::testing::AssertionFailure() << "the root lists" << shown;
}

std::vector<Change> Changes() {
  // Kept in the order Names returns, since some checks compare with it directly. The lambdas below
  // copy it and do not refer to it, because they are run after this function has returned.
  const std::vector<std::string> kRoot{"D", "E", "f", "g", "keep"};
  auto without = [kRoot](const std::string& gone) {
    std::vector<std::string> names = kRoot;
    names.erase(std::find(names.begin(), names.end(), gone));
    return names;
  };
  auto renamed = [kRoot](const std::string& from, const std::string& to) {
    std::vector<std::string> names = kRoot;
    *std::find(names.begin(), names.end(), from) = to;
    // The new name stands where the old one stood, so the list may be out of order: f to h gives
    // D, E, h, g, keep. Listed sorts it before comparing.
    return names;
  };
  const struct timespec kTimes[2] = {{0, UTIME_OMIT}, {1426136767, 0}};
  std::vector<uint8_t> cut = Pattern(3000, 1);
  cut.resize(100);
  return {
      {"create a file", [](Rig& r) { return r.Put("/new", Pattern(1500, 5)); },
       [kRoot](Rig& r) {
         std::vector<std::string> grown = kRoot;
         grown.push_back("new");
         if (r.Names("/") == kRoot) return ::testing::AssertionSuccess();
         auto listed = Listed(r, kRoot, grown);
         if (!listed) return listed;
         // An empty file is accepted as well as a full one: the name may already be listed when
         // the write that records its contents fails.
         return Holds(r, "/new", {{}, Pattern(1500, 5)});
       },
       true},
      {"write a new version",
       [](Rig& r) { return r.Put("/f", Pattern(5000, 6)); },
       [kRoot](Rig& r) {
         auto listed = Listed(r, kRoot, kRoot);
         if (!listed) return listed;
         return Holds(r, "/f", {Pattern(3000, 1), Pattern(5000, 6)});
       },
       true},
      {"truncate", [](Rig& r) { return r.fs->Truncate("/f", 100, nullptr); },
       [kRoot, cut](Rig& r) {
         auto listed = Listed(r, kRoot, kRoot);
         if (!listed) return listed;
         return Holds(r, "/f", {Pattern(3000, 1), cut});
       },
       true},
      {"make a directory", [](Rig& r) { return r.fs->MakeDirectory("/M"); },
       [kRoot](Rig& r) {
         std::vector<std::string> grown = kRoot;
         grown.push_back("M");
         return Listed(r, kRoot, grown);
       },
       false},
      {"unlink a file", [](Rig& r) { return r.fs->Unlink("/f"); },
       [kRoot, without](Rig& r) {
         // Either the name is gone and the rest of the root is as before, or the root is unchanged
         // and the file must still read whole. A name that is left while its data has been freed
         // fails the second.
         if (r.Names("/") != kRoot) return Listed(r, kRoot, without("f"));
         return Holds(r, "/f", {Pattern(3000, 1)});
       },
       true},
      {"remove a directory", [](Rig& r) { return r.fs->RemoveDirectory("/E"); },
       [kRoot, without](Rig& r) { return Listed(r, kRoot, without("E")); },
       true},
      {"rename a file", [](Rig& r) { return r.fs->Rename("/f", "/h", 0); },
       [kRoot, renamed](Rig& r) {
         auto listed = Listed(r, kRoot, renamed("f", "h"));
         if (!listed) return listed;
         std::vector<std::string> names = r.Names("/");
         // Listed has already made sure that exactly one of the two names is there; this picks the
         // one to read.
         bool moved = std::count(names.begin(), names.end(), "h") != 0;
         return Holds(r, moved ? "/h" : "/f", {Pattern(3000, 1)});
       },
       true},
      {"rename a directory",
       [](Rig& r) { return r.fs->Rename("/D", "/D2", 0); },
       [kRoot, renamed](Rig& r) {
         return Listed(r, kRoot, renamed("D", "D2"));
       },
       true},
      {"rename a file onto a file",
       [](Rig& r) { return r.fs->Rename("/f", "/g", 0); },
       [kRoot](Rig& r) {
         auto listed = Listed(r, kRoot, {"keep", "g", "D", "E"});
         if (!listed) return listed;
         // Under the name g both contents count as whole: the file that was there or the one moved
         // onto it. The root must match the list before or after, so f is either still listed or
         // gone.
         return Holds(r, "/g", {Pattern(700, 2), Pattern(3000, 1)});
       },
       false},
      {"rename a directory onto an empty one",
       [](Rig& r) { return r.fs->Rename("/D", "/E", 0); },
       [kRoot](Rig& r) {
         return Listed(r, kRoot, {"keep", "f", "g", "E"});
       },
       false},
      {"move a file into a directory",
       [](Rig& r) { return r.fs->Rename("/f", "/D/f", 0); },
       [kRoot, without](Rig& r) {
         auto listed = Listed(r, kRoot, without("f"));
         if (!listed) return listed;
         bool moved = r.Names("/") != kRoot;
         return Holds(r, moved ? "/D/f" : "/f", {Pattern(3000, 1)});
       },
       false},
      {"move a directory into a directory",
       [](Rig& r) { return r.fs->Rename("/D", "/E/D", 0); },
       [kRoot, without](Rig& r) {
         auto listed = Listed(r, kRoot, without("D"));
         if (!listed) return listed;
         bool moved = r.Names("/") != kRoot;
         // Reading the file inside shows that the directory can be entered at whichever place it
         // ended up and kept its contents on the way.
         return Holds(r, moved ? "/E/D/in" : "/D/in", {Pattern(10, 3)});
       },
       false},
      {"move a file onto one in another directory",
       [](Rig& r) { return r.fs->Rename("/g", "/D/in", 0); },
       [kRoot, without](Rig& r) {
         auto listed = Listed(r, kRoot, without("g"));
         if (!listed) return listed;
         return Holds(r, "/D/in", {Pattern(10, 3), Pattern(700, 2)});
       },
       false},
      {"chmod", [](Rig& r) { return r.fs->ChangeMode("/f", 0644, nullptr); },
       [kRoot](Rig& r) { return Listed(r, kRoot, kRoot); }, true},
      {"utimens",
       [kTimes](Rig& r) { return r.fs->SetTimes("/f", kTimes, nullptr); },
       [kRoot](Rig& r) { return Listed(r, kRoot, kRoot); }, true},
  };
}

// Runs change on a fresh, populated volume whose write number fail_at
// (counted from the change's first write, 1-based; 0 for none) fails, and
// with power_cut every write after it too. Returns the change's answer and
// leaves the rig for the checks.
int RunWithFault(Rig& rig, const Change& change, int fail_at, bool power_cut) {
  Populate(rig);
  int start = rig.writes;
  // Set after Populate, so the set-up cannot be hit. The locals are copied, because the function
  // outlives this call and stays active while the caller looks at the Rig afterwards. Reads go
  // through in either case.
  rig.fault = [&rig, start, fail_at, power_cut](const Transfer& transfer) {
    if (transfer.kind != Transfer::kWrite || fail_at == 0) return false;
    // The Rig has already counted the write in question, so the change's first write has n = 1.
    // With fail_at 3, a single fault fails write 3 alone, and a power cut fails 3, 4, 5 and so on.
    int n = rig.writes - start;
    return power_cut ? n >= fail_at : n == fail_at;
  };
  return change.run(rig);
}

TEST(MountFaultTest, AFailedWriteAtAnyPointAnswersEioAndLeavesNoEntryDangling) {
  for (const Change& change : Changes()) {
    int writes = 0;
    {
      Rig clean;
      Populate(clean);
      int start = clean.writes;
      ASSERT_EQ(change.run(clean), 0) << change.what;
      // The run without faults tells how many writes the change makes, and that bounds the loop
      // below. Up to the failing one the runs make the same writes, so every n is reached and each
      // run has to answer -EIO.
      writes = clean.writes - start;
      ASSERT_GT(writes, 0) << change.what;
      EXPECT_TRUE(test::HoldsTogether(clean.memory.bytes)) << change.what;
    }
    for (const bool cached : {false, true}) {
      for (bool power_cut : {false, true}) {
        if (power_cut && !change.survives_power_cut) continue;
        for (int n = 1; n <= writes; ++n) {
          SCOPED_TRACE(std::string(change.what) +
                       (power_cut ? ", power cut" : "") + " at write " +
                       std::to_string(n) + " of " + std::to_string(writes) +
                       (cached ? ", through the cache" : ""));
          Rig rig(false, NewVolume(), cached);
          EXPECT_EQ(RunWithFault(rig, change, n, power_cut), -EIO);
          // A change that breaks off may leave sectors taken that nothing refers to, which costs
          // space but harms no member. The run without faults above gets no such allowance.
          EXPECT_TRUE(
              test::HoldsTogether(rig.memory.bytes, /*leaks_allowed=*/true));
          Rig after(false, rig.memory.bytes);
          // No name is held by two members, hidden or not.
          std::vector<std::string> raw = RawNames(after.volume, kNewRdtAddress);
          std::sort(raw.begin(), raw.end());
          // The raw names are used because the mount hides a second member of the same name, and
          // its own listing would not show the mistake.
          EXPECT_EQ(std::adjacent_find(raw.begin(), raw.end()), raw.end());
          EXPECT_TRUE(change.check(after));
          // What the cache kept through the failure is what the medium holds.
          if (cached) {
            // The fault is still set on the first Rig, but a walk makes no writes. Both Rigs run
            // on the same fixed time, so a member without a date shows the same time in each view.
            EXPECT_EQ(View(*rig.fs), View(*after.fs));
          }
        }
      }
    }
  }
}

TEST(MountFaultTest, AFailedReadAnswersEio) {
  Rig rig;
  Populate(rig);
  uint32_t f = FindNamed(rig.volume, "/f")->address;
  // Matches a read that covers the sector anywhere in its range, first up to but not including
  // first + count, so it is caught in a transfer of several sectors too.
  auto reads = [](uint32_t sector) {
    return [sector](const Transfer& transfer) {
      return transfer.kind == Transfer::kRead && transfer.first <= sector &&
             sector < transfer.first + static_cast<uint32_t>(transfer.count);
    };
  };
  rig.fault = reads(f + 2);
  OpenFile* file = nullptr;
  // The fault sits past the descriptor, so the open fails because it already reads the contents.
  // That is also what lets an open file be read after its name is gone.
  EXPECT_EQ(rig.fs->Open("/f", O_RDONLY, file), -EIO);
  rig.fault = reads(kNewRootDataAddress);
  std::vector<std::string> names;
  EXPECT_EQ(rig.fs->ReadDirectory("/", names), -EIO);
  struct stat info {};
  // A directory that cannot be read must not look like one without the member: -ENOENT here would
  // tell a program that /keep does not exist.
  EXPECT_EQ(rig.fs->GetAttributes("/keep", info, nullptr), -EIO);
  EXPECT_EQ(rig.fs->Unlink("/keep"), -EIO);
}

// --- The listings kept between requests ---

// Through the sector cache the file system keeps each directory's members
// from one lookup to the next: after every change, and after a change that
// failed half-way, it shows what a mount made afresh of the medium shows.
TEST(MountCacheTest, EveryChangeIsSeenByTheNextLookup) {
  Rig rig(false, NewVolume(), /*cached=*/true);
  const struct timespec kTimes[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  // The steps run in order on one Rig and build on each other, so a step added or moved changes
  // what the later ones find.
  const struct {
    const char* what;
    std::function<int(Rig&)> run;
    int answer;
  } kSteps[] = {
      {"a file created",
       [](Rig& r) { return r.Put("/a.txt", Pattern(700, 1)); }, 0},
      {"a directory made", [](Rig& r) { return r.fs->MakeDirectory("/D"); }, 0},
      {"one below it", [](Rig& r) { return r.fs->MakeDirectory("/D/E"); }, 0},
      {"a file deep down",
       [](Rig& r) { return r.Put("/D/E/f", Pattern(3000, 2)); }, 0},
      {"a file renamed",
       [](Rig& r) { return r.fs->Rename("/a.txt", "/b.txt", 0); }, 0},
      {"a directory moved up",
       [](Rig& r) { return r.fs->Rename("/D/E", "/E2", 0); }, 0},
      {"a new version", [](Rig& r) { return r.Put("/E2/f", Pattern(100, 3)); },
       0},
      {"chmod",
       [](Rig& r) { return r.fs->ChangeMode("/b.txt", 0400, nullptr); }, 0},
      {"utimens",
       [&kTimes](Rig& r) { return r.fs->SetTimes("/E2/f", kTimes, nullptr); },
       0},
      {"a file moved onto a file",
       [](Rig& r) { return r.fs->Rename("/b.txt", "/E2/f", 0); }, 0},
      {"a new file whose slot cannot be written",
       [](Rig& r) {
         // The new file's descriptor can still be written while the slot that would list it
         // cannot, so the change stops half-way. The fault is cleared before the step returns;
         // otherwise the steps after it would fail on the same sector.
         r.fault = [](const Transfer& t) {
           return t.kind == Transfer::kWrite && t.first == kNewRootDataAddress;
         };
         int put = r.Put("/c.txt", Pattern(10, 4));
         r.fault = nullptr;
         return put;
       },
       -EIO},
      {"a file removed", [](Rig& r) { return r.fs->Unlink("/E2/f"); }, 0},
      {"a directory emptied by a move",
       [](Rig& r) { return r.fs->Rename("/E2", "/D/E3", 0); }, 0},
      {"a directory removed",
       [](Rig& r) { return r.fs->RemoveDirectory("/D/E3"); }, 0},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.what);
    // The first view fills the kept listings and the second must be answered the same from them.
    // The step thus starts with every directory already listed, and a listing it fails to renew
    // shows up as a difference below.
    ASSERT_EQ(View(*rig.fs), View(*rig.fs));  // listed once, then kept
    EXPECT_EQ(step.run(rig), step.answer);
    Rig fresh(false, rig.memory.bytes);
    // The other side is a new, uncached mount of the same bytes, which has no earlier listing to
    // be wrong about.
    EXPECT_EQ(View(*rig.fs), View(*fresh.fs));
  }
  // By now a.txt has become b.txt, replaced E2/f and been removed, and E has moved to E2, then to
  // D/E3, and been removed as well. What is left is D, empty.
  EXPECT_EQ(rig.Names("/"), (std::vector<std::string>{"D"}));
  EXPECT_EQ(rig.Names("/D"), (std::vector<std::string>{}));
}

// --- The command ---

TEST(MountCommandTest, SaysWhyItCannotMount) {
  test::TempDir dir;
  std::string image = (dir / "v.img").string();
  test::WriteFileBytes(image, NewVolume());
  // The mount point is deliberately not created, so the command ends with an error and no mount is
  // left running after the test.
  std::string point = (dir / "missing").string();
#ifdef VQ2_HAVE_FUSE
  EXPECT_TRUE(test::Failed(test::Vq2({"mount", image, point}), 1,
                           "vq2: " + point + ": No such file or directory"));
#else
  EXPECT_TRUE(test::Failed(test::Vq2({"mount", image, point}), 1,
                           "vq2: mount: this vq2 was built without FUSE "
                           "(libfuse 3 was not found), so it cannot mount "
                           "volumes"));
#endif
  // A missing argument is a usage error and exits with 2, whereas a mount that was asked for
  // properly and failed exits with 1.
  EXPECT_TRUE(test::Failed(
      test::Vq2({"mount", image}), 2,
      "vq2 mount: MOUNTPOINT is needed\nRun 'vq2 mount --help' for usage."));
}

// A damaged volume whose /A/B lists /A: each path round the loop shows the
// inode of the object it reaches, so find and cp -r see a loop rather than
// a new directory at every level.
TEST(MountInodeTest, EachObjectShowsItsDescriptorAddressOnEveryPath) {
  Rig rig;
  ASSERT_EQ(rig.fs->MakeDirectory("/A"), 0);
  ASSERT_EQ(rig.fs->MakeDirectory("/A/B"), 0);
  ASSERT_EQ(rig.Put("/A/F", Pattern(700, 3)), 0);
  std::optional<FoundMember> a = FindNamed(rig.volume, "/A");
  std::optional<FoundMember> b = FindNamed(rig.volume, "/A/B");
  std::optional<FoundMember> f = FindNamed(rig.volume, "/A/F");
  ASSERT_TRUE(a && b && f);
  // A directory's data sector follows its descriptor.
  auto data = test::SectorOf(rig.memory.bytes, b->address + 1);
  // The slot is written directly into memory, since the mount offers no way to list a directory
  // inside itself. B is new and empty, so a free slot is there to be found.
  WriteSlot(data, *FindFreeSlot(data), a->address);

  // The root shows 1 and not the address of a descriptor, unlike the members below it.
  EXPECT_EQ(rig.Stat("/").st_ino, 1u);
  EXPECT_EQ(rig.Stat("/A").st_ino, a->address);
  EXPECT_EQ(rig.Stat("/A/F").st_ino, f->address);
  EXPECT_EQ(rig.Stat("/A/B").st_ino, b->address);
  EXPECT_EQ(rig.Stat("/A/B/A").st_ino, a->address);
  // Twice round the loop and then to the file: the number depends on the object reached and not on
  // the path taken, which is what lets a program that compares inodes notice the loop.
  EXPECT_EQ(rig.Stat("/A/B/A/B/A/F").st_ino, f->address);
  // An open file shows the same number as its path.
  OpenFile* open = nullptr;
  ASSERT_EQ(rig.fs->Open("/A/F", O_RDONLY, open), 0);
  struct stat info {};
  EXPECT_EQ(rig.fs->GetAttributes(nullptr, info, open), 0);
  EXPECT_EQ(info.st_ino, f->address);
  rig.fs->Release(*open);
}

}  // namespace
}  // namespace vq2::mount
