// vq2 defrag: moves what the volume holds towards its start, so that its
// free sectors become one run.
#include <memory>
#include <ostream>
#include <string>

#include "command_table.h"
#include "vq2/defrag.h"
#include "vq2/text.h"

namespace vq2::cli {
namespace {

// Registers one subcommand whose parsed options reach RunDefrag, which mounts the image, asks
// PlanDefrag for the moves, and then either prints that plan or hands the same plan to Defragment.
// The free-run figures shown in both branches come from the plan, not from a second look at the
// volume. A failure to plan or to move ends in Fail, while free space left in pieces only draws a
// warning.
struct DefragOptions {
  std::string image;
  bool dry_run = false;
};

std::string ObjectText(const VolumeObject& object) {
  const char* what = object.kind == ObjectKind::kDirectory     ? "directory"
                     : object.kind == ObjectKind::kStartupFile ? "startup file"
                                                               : "file";
  return std::string(what) + " '" + VolumeToUtf8(object.path) + "'";
}

// "move file '/A' (3 sectors) from 120 to 10".
void PrintMove(std::ostream& out, const DefragMove& move) {
  out << "move " << ObjectText(move.object) << " (" << move.object.length
      << " sectors) from " << move.object.first << " to " << move.to << "\n";
}

int RunDefrag(const DefragOptions& options, Context& context) {
  const Streams& streams = context.streams;
  Volume& volume = context.volume();
  Result<DefragPlan> plan = PlanDefrag(volume);
  if (!plan.ok()) {
    return Fail(streams, options.image,
                "cannot defragment: " + DescribeOutcome(plan.outcome));
  }
  const DefragPlan& planned = plan.value;
  if (options.dry_run) {
    for (const DefragMove& move : planned.moves) PrintMove(streams.out, move);
    streams.out << planned.moves.size()
                << (planned.moves.size() == 1 ? " move" : " moves")
                << "; the largest free run "
                << "goes from " << planned.largest_free_run_before << " to "
                << planned.largest_free_run_after << " of "
                << planned.free_sectors << " free sectors\n";
    return kExitOk;
  }
  if (Outcome done = Defragment(volume, planned); !done.ok()) {
    return Fail(streams, options.image, DescribeOutcome(done));
  }
  // An object larger than every gap it could step into stays where it is.
  if (planned.largest_free_run_after < planned.free_sectors) {
    streams.err << "vq2: " << options.image
                << ": warning: the largest free run is "
                << planned.largest_free_run_after << " of "
                << planned.free_sectors
                << " free sectors: what lies between the gaps cannot move "
                   "without covering itself\n";
  }
  return kExitOk;
}

}  // namespace

void AddDefragOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<DefragOptions>();
  command.add_option("IMAGE", options->image, "image file to change")
      ->required();
  command.add_flag("-n,--dry-run", options->dry_run,
                   "print the moves and change nothing");
  Choose(command, chosen, options, RunDefrag);
}

}  // namespace vq2::cli
