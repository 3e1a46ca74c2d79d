// vq2 batch IMAGE [-f SCRIPT] [--keep-going]: the lines of a script run as
// sub-commands on one image, which is opened, locked and mounted once.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "command_table.h"
#include "run.h"

namespace vq2::cli {
namespace {

// getline takes off only the newline, so a line of a script with CRLF ends still carries a
// carriage return. Counting it as a blank keeps it off the last word.
constexpr std::string_view kBlanks = " \t\r";
// The characters a backslash stands for inside "...".
constexpr std::string_view kEscapedInDoubleQuotes = "\"\\$`";

bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

}  // namespace

ScriptLine SplitScriptLine(std::string_view line) {
  ScriptLine split;
  std::string word;
  // Kept apart from word.empty(), since '' begins a word that has no characters and must still be
  // pushed.
  bool in_word = false;  // a word has begun, if only with ''
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (IsBlank(c)) {
      if (in_word) split.words.push_back(std::move(word));
      // A moved-from string has no promised content, so it is cleared before the next word starts.
      word.clear();
      in_word = false;
      continue;
    }
    if (c == '#' && !in_word) break;
    in_word = true;
    switch (c) {
      case '\\':
        // Steps onto the escaped character first; when there is none, the line ends in a lone
        // backslash.
        if (++i == line.size()) {
          split.error = "the line ends in a backslash";
          return split;
        }
        word += line[i];
        break;
      case '\'': {
        std::size_t end = line.find('\'', i + 1);
        if (end == std::string_view::npos) {
          split.error = "a ' is not closed";
          return split;
        }
        word += line.substr(i + 1, end - i - 1);
        // Leaves i on the closing quote, so the loop's own ++i goes on just after it.
        i = end;
        break;
      }
      case '"': {
        for (++i;; ++i) {
          if (i == line.size()) {
            split.error = "a \" is not closed";
            return split;
          }
          if (line[i] == '"') break;
          if (line[i] == '\\' && i + 1 < line.size() &&
              kEscapedInDoubleQuotes.find(line[i + 1]) !=
                  std::string_view::npos) {
            // Skips the backslash so that the character after it is added. Before any other
            // character the backslash stays: "\n" gives a backslash and an n.
            ++i;
          }
          word += line[i];
        }
        break;
      }
      default:
        word += c;
    }
  }
  if (in_word) split.words.push_back(std::move(word));
  return split;
}

namespace {

struct BatchOptions {
  std::string image;
  std::string script;  // empty: standard input
  bool keep_going = false;
};

// What a line may not be, and why; nullopt when it may run.
std::optional<std::string> LineRefusal(const std::vector<std::string>& words) {
  // words must not be empty; RunBatch skips blank lines and passes no line that failed to split. A
  // command missing from the table is not refused here but goes on to the runner.
  const std::string& command = words.front();
  if (command.starts_with('-')) {
    return "a line begins with a sub-command, not '" + command + "'";
  }
  if (const CommandRow* row = FindCommand(command); row && !row->in_batch) {
    return command + " is not a batch command";
  }
  return std::nullopt;
}

// Passes what a line's sub-command printed on standard error on to err,
// each "vq2: " or "vq2 COMMAND: " line naming where the line is in the
// script after its head.
void Relay(const std::string& printed, const std::string& where,
           std::ostream& err) {
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("vq2: ") || line.starts_with("vq2 ")) {
      // With where as job:3, "vq2: no such file" becomes "vq2: job:3: no such file", and "vq2
      // check: bad" becomes "vq2 check: job:3: bad". Other lines pass unchanged.
      if (std::size_t head = line.find(": "); head != std::string::npos) {
        line.insert(head + 2, where + ": ");
      }
    }
    err << line << "\n";
  }
}

// Runs one split line as "vq2 COMMAND IMAGE ARGS..." in the runner's
// session.
int RunLine(const std::vector<std::string>& words, const BatchOptions& options,
            const Context& context, SessionRunner& runner,
            const std::string& where) {
  // The image goes in after the command, so the line "put a b" runs as vq2 put IMAGE a b. args
  // must not change once argv is filled, as argv points into its strings.
  std::vector<std::string> args{"vq2", words.front(), options.image};
  args.insert(args.end(), words.begin() + 1, words.end());
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());

  std::ostringstream err;
  const Streams& given = context.streams;
  int status = runner.Run(static_cast<int>(argv.size()), argv.data(),
                          {{given.in, given.out, err},
                           context.services,
                           context.mount_device,
                           context.image_device});
  Relay(err.str(), where, given.err);
  return status;
}

int RunBatch(const BatchOptions& options, Context& context) {
  const Streams& streams = context.streams;
  std::ifstream file;
  if (!options.script.empty()) {
    file.open(options.script);
    if (!file) {
      return Fail(streams, HostFileProblem(HostAccess::kRead, options.script,
                                           std::strerror(errno)));
    }
  }
  std::istream& input = options.script.empty() ? streams.in : file;
  const std::string name = options.script.empty() ? "stdin" : options.script;

  // The whole script is read before anything runs, because the access to the image depends on
  // every line. A script from standard input is therefore used up before its first sub-command
  // starts.
  std::vector<ScriptLine> lines;
  for (std::string text; std::getline(input, text);) {
    lines.push_back(SplitScriptLine(text));
  }
  // A script that only reads opens the image read-only, as each of its
  // sub-commands would alone.
  bool only_reads = true;
  for (const ScriptLine& line : lines) {
    if (line.words.empty()) continue;
    only_reads =
        only_reads &&
        UseOf(line.words[0], line.words.size() > 1 ? line.words[1] : "") ==
            ImageUse::kReads;
  }

  ImageSession& session = context.session;
  session.set_access(only_reads ? host::ImageAccess::kRead
                                : host::ImageAccess::kWrite);
  if (!session.Mount(options.image, context.services, streams)) {
    return kExitFailure;
  }

  SessionRunner runner(session);
  int first_failure = kExitOk;
  // Counts blank and comment lines too, so that n + 1 is the line's number in the script.
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const ScriptLine& line = lines[n];
    const std::string where = name + ":" + std::to_string(n + 1);
    if (line.error.empty() && line.words.empty()) continue;
    std::optional<std::string> refusal =
        line.error.empty() ? LineRefusal(line.words) : line.error;
    // Stands for a refused line, which never reaches the runner; a line that runs replaces it.
    int status = kExitUsage;
    if (refusal) {
      Fail(streams, where, *refusal);
    } else {
      status = RunLine(line.words, options, context, runner, where);
    }
    if (status == kExitOk) continue;
    // Later failures do not replace the first: statuses 0, 2, 1 under --keep-going end the batch
    // with 2.
    if (first_failure == kExitOk) first_failure = status;
    if (!options.keep_going) break;
    session.MarkStale();
  }
  return first_failure;
}

}  // namespace

void AddBatchOptions(CLI::App& command, Chosen& chosen) {
  // The parser writes through references to these fields, so the object is shared with the chosen
  // action and outlives this function.
  auto options = std::make_shared<BatchOptions>();
  command.add_option("IMAGE", options->image, "image file")->required();
  command.add_option("-f,--file", options->script,
                     "script to read (default: standard input); blank lines "
                     "and # comments are skipped, words are quoted as in a "
                     "shell");
  command.add_flag("--keep-going", options->keep_going,
                   "run every line; without it the first failure ends the "
                   "batch (the status is the first failure's)");
  Choose(command, chosen, options, RunBatch);
}

}  // namespace vq2::cli
