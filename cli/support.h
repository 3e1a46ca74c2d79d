// What every vq2 sub-command shares: how it reports, and how it opens and
// mounts an image.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vq2/host/file_replacement.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"
#include "vq2/volume.h"

namespace vq2::cli {

class ImageSession;

// Where a sub-command reads and writes; tests pass string streams. Run adds
// the session that holds the sub-command's image.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Null for a sub-command run without one: it then opens its image for
  // writing and flushes nothing.
  ImageSession* session = nullptr;
};

// What the process gives vq2: its streams, and the clock and random source
// behind dates and serial numbers. Tests pass fixed ones, so that what vq2
// writes and prints is the same on every run.
struct Environment {
  Streams streams;
  Services services;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// find: a sector could not be read (1 is kept for "nothing matched").
inline constexpr int kExitReadError = 3;

// The sub-command chosen on the command line, run after parsing.
using Action = std::function<int(const Environment&)>;

// Prints "vq2: SUBJECT: MESSAGE" and returns kExitFailure.
int Fail(Streams streams, const std::string& subject,
         const std::string& message);

// Mounts volume and says why it is no usable VQ2 volume, or nullopt.
std::optional<std::string> MountProblem(Volume& volume);
// Why an image could not be opened for access: "is in use by another
// program"; empty when it was opened.
std::string DescribeOpenProblem(const host::OpenResult& opened,
                                host::ImageAccess access);
// Says "vq2: SUBJECT: the file system cannot lock it; going on without the
// lock" when the image was opened without its lock; nothing otherwise.
void NoteUnlocked(Streams streams, const std::string& subject,
                  const host::OpenResult& opened);

// Words for a failed outcome: "reading the MAT sector failed: ...".
std::string DescribeOutcome(const Outcome& outcome);
// Why it failed, without the step: the host's words for a failed transfer
// ("Input/output error"), the failure's words otherwise.
std::string DescribeCause(const Outcome& outcome);
// Words for a lookup that found no member: "the member at sector 12 could
// not be read: Input/output error" for an unreadable member, otherwise as
// DescribeOutcome.
std::string DescribeLookup(const MemberResult& lookup);

// A name or path from the volume (Latin-1) as vq2 prints it: UTF-8, with a
// control character (0x00 to 0x1F, 0x7F, 0x80 to 0x9F) as \xHH and a
// backslash as \\, so that no stored byte acts on the terminal and every
// printed name reads back unambiguously.
std::string Shown(std::string_view latin1);
// Shown in single quotes.
std::string Quoted(std::string_view latin1);

// The address a path's last element names when it is "@" and decimal
// digits ("@40"): the member whose descriptor lies there. nullopt for any
// other name.
std::optional<uint32_t> MemberAddress(std::string_view name);

// Turns a name typed in UTF-8 into volume bytes, trimmed of blanks; nullopt
// when it holds a character the volume's code page cannot hold.
std::optional<std::string> VolumeText(std::string_view utf8);

// Whether a sub-command only reads its image: "info", "ls", "find", "get"
// and "startup info". sub is the word after the command (the startup
// sub-command's name); it matters only for "startup".
bool OnlyReads(std::string_view command, std::string_view sub);

// The image of one vq2 run, shared by every sub-command of a batch: opened,
// checked and locked on the first Mount (a shared lock for kRead, an
// exclusive one for kWrite, waiting up to host::OpenImage::kDefaultLockWait for
// another program to let go), mounted once, and held until the session
// ends. While the lock is held no other program writes the image, so the
// volume's buffers stay true from one sub-command to the next.
class ImageSession {
 public:
  // Keeps what was read of the image, sector by sector, for the next read
  // of the same sectors, and passes every write on to the image at once.
  // Sound while the session's lock keeps every other writer out: the
  // member lookups of a batch then read each descriptor once, not once a
  // line. Runs longer than kMaxCachedRun (a file's data) are not kept.
  class SectorCache final : public SectorDevice {
   public:
    static constexpr int32_t kMaxCachedRun = 8;
    explicit SectorCache(SectorDevice& device) : device_(device) {}
    int32_t Read(uint32_t first, int32_t count,
                 std::span<uint8_t> buffer) override;
    int32_t Write(uint32_t first, int32_t count,
                  std::span<const uint8_t> buffer) override;
    int32_t MaxSectorsPerTransfer() const override {
      return device_.MaxSectorsPerTransfer();
    }
    void Clear();

   private:
    using Sector = std::array<uint8_t, kSectorSize>;
    // Whether the run lies on the volume and in the buffer, so that it can
    // be answered sector by sector.
    static bool Cacheable(uint32_t first, int32_t count, std::size_t size);
    void Forget(uint32_t first, int32_t count);

    SectorDevice& device_;
    // Only the sectors read or written: a single command touches few.
    std::unordered_map<uint32_t, Sector> sectors_;
  };

  ImageSession(host::ImageAccess access, bool sync);

  // How the image is opened; taken into account only before it is open.
  void set_access(host::ImageAccess access) { access_ = access; }
  host::ImageAccess access() const { return access_; }
  // --sync: the image and the host files written are flushed to their
  // medium before vq2 exits.
  bool sync() const { return sync_; }
  host::Sync host_sync() const {
    return sync_ ? host::Sync::kFsync : host::Sync::kNone;
  }

  // The mounted volume of the image at path, whose volume stamps dates and
  // draws serials from services: the one held when it is that image and not
  // stale, else the image opened (a different one held is finished and
  // closed first) and mounted. On failure prints why, as
  // "vq2: PATH: ...", and returns nullptr:
  //   - the host's words when the path cannot be looked at;
  //   - "not a VQ2 image: it has N bytes, an image has 1474560";
  //   - "cannot be opened[ for writing]: ..." with the host's words;
  //   - "is in use by another program" when the lock is not had in time;
  // and goes on after NoteUnlocked when the file system cannot lock it.
  //   - the mount's failure.
  Volume* Mount(const std::filesystem::path& path, Services services,
                Streams streams);

  // Has the next Mount read the volume's structures again: a sub-command
  // that failed half-way may have left the buffers unlike the image.
  void MarkStale() { stale_ = true; }

  // With sync, flushes an image opened for writing (fsync); on failure
  // prints "vq2: PATH: flushing the image failed: ..." and returns false.
  bool Finish(Streams streams);

 private:
  host::ImageAccess access_;
  bool sync_;
  host::OpenImage image_;
  SectorCache cache_{image_};
  std::optional<Volume> volume_;
  bool stale_ = false;
};

// The host-file durability of the running sub-command: its session's, and
// no flush without one.
host::Sync HostSync(Streams streams);

// The image a sub-command works on, mounted by its session (Streams), or by
// one of its own when it runs without.
class MountedImage {
 public:
  MountedImage(std::filesystem::path path, Services services);
  // Opens, checks, locks and mounts the image, or takes the mount the
  // session holds; on failure prints why and returns false.
  bool Mount(Streams streams);
  Volume& volume() { return *volume_; }
  const std::filesystem::path& path() const { return path_; }
  std::string subject() const { return path_.string(); }
  // Whether the host files the sub-command writes are flushed: the
  // session's, known once Mount has run.
  host::Sync host_sync() const { return host_sync_; }

 private:
  std::filesystem::path path_;
  Services services_;
  std::optional<ImageSession> own_session_;
  Volume* volume_ = nullptr;
  host::Sync host_sync_ = host::Sync::kNone;
};

// Registration of the sub-command families; each sets action when its
// sub-command is chosen.
void AddImageCommands(CLI::App& app, Action& action);      // mkfs, info
void AddDirectoryCommands(CLI::App& app, Action& action);  // mkdir, rmdir, find
void AddFileCommands(CLI::App& app, Action& action);     // ls, put, get, rm, mv
void AddStartupCommands(CLI::App& app, Action& action);  // startup
void AddDefragCommand(CLI::App& app, Action& action);    // defrag
void AddCheckCommand(CLI::App& app, Action& action);     // check
void AddBatchCommand(CLI::App& app, Action& action);     // batch
void AddMountCommands(CLI::App& app, Action& action);    // mount, umount

}  // namespace vq2::cli
