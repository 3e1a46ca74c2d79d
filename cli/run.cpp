#include "run.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "command_table.h"
#include "json_text.h"
#include "vq2/version.h"

namespace vq2::cli {
namespace {

constexpr const char* kDescription =
    "vq2: make, inspect and change VQ2 file systems on 1.44 MB floppy image "
    "files";

// The first argument that is no option: the sub-command's name, since no
// global option takes a value. Empty when there is none.
std::string_view SubCommandWord(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (!word.starts_with('-')) return word;
  }
  return {};
}

// CLI11's words for a usage error, in vq2's: a row rewrites a message of
// its kind that begins with prefix and ends with suffix into before, what
// lay between them, and after. The first row that matches wins; a message
// no row matches is told as CLI11 words it.
template <typename Kind>
bool IsKind(const CLI::ParseError& error) {
  return dynamic_cast<const Kind*>(&error) != nullptr;
}

struct UsageWords {
  // By type: CLI11 names some errors after the command they arose in.
  bool (*of_kind)(const CLI::ParseError& error);
  std::string_view prefix;
  std::string_view suffix;
  std::string_view before;
  std::string_view after;
};

constexpr std::array kUsageWords = {
    UsageWords{IsKind<CLI::RequiredError>, "A subcommand is required", "",
               "a sub-command is needed", ""},
    UsageWords{IsKind<CLI::RequiredError>, "", " is required", "",
               " is needed"},
    UsageWords{IsKind<CLI::ExtrasError>,
               "The following argument was not expected: ", "",
               "unexpected argument '", "'"},
    UsageWords{IsKind<CLI::ExtrasError>,
               "The following arguments were not expected: ", "",
               "unexpected arguments: ", ""},
    UsageWords{IsKind<CLI::ArgumentMismatch>, "", ": 1 required TEXT missing",
               "", " needs a value"},
    UsageWords{IsKind<CLI::ArgumentMismatch>, "", ": 1 required UINT missing",
               "", " needs a number"},
    UsageWords{IsKind<CLI::ArgumentMismatch>, "", ": 1 required INT missing",
               "", " needs a number"},
};

std::string UsageMessage(const CLI::ParseError& error) {
  const std::string message = error.what();
  for (const UsageWords& row : kUsageWords) {
    if (row.of_kind(error) &&
        message.size() >= row.prefix.size() + row.suffix.size() &&
        message.starts_with(row.prefix) && message.ends_with(row.suffix)) {
      const std::size_t middle =
          message.size() - row.prefix.size() - row.suffix.size();
      return std::string(row.before) +
             message.substr(row.prefix.size(), middle) + std::string(row.after);
    }
  }
  return message;
}

// "vq2 startup set": the program and the sub-commands chosen before the
// parse stopped; "vq2" when none was.
std::string ChosenCommandName(const CLI::App& app) {
  std::string name = "vq2";
  const CLI::App* at = &app;
  for (std::vector<CLI::App*> chosen = at->get_subcommands(); !chosen.empty();
       chosen = at->get_subcommands()) {
    at = chosen.front();
    name += " " + at->get_name();
  }
  return name;
}

// Registers the row that word names, or every row when none does (the
// parse then says what is wrong, and --help lists them all). Building the
// parser of every sub-command was a fifth of a short command's run, and a
// batch builds one a line; the others cannot be chosen once word is.
void AddCommands(CLI::App& app, Chosen& chosen, std::string_view word) {
  const CommandRow* named = FindCommand(word);
  for (const CommandRow& row : CommandTable()) {
    if (named != nullptr && &row != named) continue;
    CLI::App& command =
        *app.add_subcommand(std::string(row.name), row.description);
    row.add(command, chosen);
    // One that takes what it does not know as its own (check) keeps it.
    if (command.get_allow_extras()) command.fallthrough(false);
  }
}

// Parses argv into app; returns -1 when the chosen sub-command is to run,
// else the exit status of help (0) or of a usage error (2), which it has
// printed.
int Parse(CLI::App& app, int argc, const char* const* argv, Streams streams) {
  // A first word that is no option and no sub-command is named as such,
  // rather than taken for a missing one.
  const std::string word(SubCommandWord(argc, argv));
  if (!word.empty() && app.get_subcommands([&](CLI::App* command) {
                            return command->check_name(word);
                          })
                           .empty()) {
    streams.err << "vq2: unknown command '" << word << "'\n"
                << "Run 'vq2 --help' for usage.\n";
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version go to standard output and succeed; anything else is
    // a usage error.
    if (error.get_exit_code() == 0) {
      return app.exit(error, streams.out, streams.err);
    }
    // The sub-command that was chosen is named, and its help is the one
    // to read.
    const std::string command = ChosenCommandName(app);
    streams.err << command << ": " << UsageMessage(error) << "\n";
    if (error.get_name() != "CallForHelp") {
      streams.err << "Run '" << command << " --help' for usage.\n";
    }
    return kExitUsage;
  }
  return -1;
}

// How the sub-command app chose uses its image, by its row.
ImageUse ChosenUse(const CLI::App& app) {
  std::vector<CLI::App*> chosen = app.get_subcommands();
  if (chosen.empty()) return ImageUse::kWrites;
  std::vector<CLI::App*> sub = chosen.front()->get_subcommands();
  return UseOf(chosen.front()->get_name(),
               sub.empty() ? std::string() : sub.front()->get_name());
}

// A changing sub-command succeeds only on an image still whole: one cut by
// another program while vq2 wrote it has lost what was written past its
// end, though every write reported success.
int CheckNotShrunk(const Context& context, int status) {
  std::optional<uintmax_t> size = context.session.ShrunkTo();
  if (!size) return status;
  Fail(context.streams, context.subject,
       "the image shrank to " + std::to_string(*size) +
           " bytes while vq2 was writing it; another program changed it "
           "without the lock");
  return kExitFailure;
}

// Passes what is written on to another stream as it comes, and notes that
// something was, keeping a copy when asked.
class Watched final : public std::streambuf {
 public:
  Watched(std::ostream& to, bool keep) : to_(to), keep_(keep) {}
  bool written() const { return written_; }
  const std::string& text() const { return text_; }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (count <= 0) return 0;
    written_ = true;
    if (keep_) text_.append(bytes, static_cast<std::size_t>(count));
    to_.write(bytes, count);
    return to_ ? count : 0;
  }
  int sync() override { return to_.flush() ? 0 : -1; }

 private:
  std::ostream& to_;
  bool keep_;
  bool written_ = false;
  std::string text_;
};

// The messages of what vq2 printed on standard error: its "vq2: " lines
// without that head, one a line; all it printed when it has none.
std::string MessagesOf(const std::string& told) {
  constexpr std::string_view kHead = "vq2: ";
  std::string messages;
  std::size_t start = 0;
  while (start < told.size()) {
    std::size_t end = std::min(told.find('\n', start), told.size());
    std::string_view line(told.data() + start, end - start);
    if (line.starts_with(kHead)) {
      messages += (messages.empty() ? "" : "\n");
      messages += line.substr(kHead.size());
    }
    start = end + 1;
  }
  if (!messages.empty()) return messages;
  std::string all = told;
  while (!all.empty() && all.back() == '\n') all.pop_back();
  return all;
}

// Runs chosen in session over streams: its check of the arguments, then
// the mount of the image when it reads or writes it, then the sub-command.
int DispatchStreams(const Chosen& chosen, ImageUse use,
                    const Environment& environment, Streams streams,
                    ImageSession& session) {
  Context context{
      streams,        environment.services,     session,
      chosen.subject, environment.mount_device, environment.image_device};
  if (chosen.ready && !chosen.ready(context)) return kExitFailure;
  if (use == ImageUse::kReads || use == ImageUse::kWrites) {
    context.mounted =
        session.Mount(chosen.subject, environment.services, context.streams);
    if (context.mounted == nullptr) return kExitFailure;
  }
  if (use == ImageUse::kWrites && session.write_protection() != 0) {
    return Fail(context.streams, context.subject,
                WriteProtectedWords(session.write_protection()));
  }
  const int status = chosen.run(context);
  return use == ImageUse::kWrites ? CheckNotShrunk(context, status) : status;
}

// Runs chosen in session (DispatchStreams). With --json,
// a failure that printed nothing on standard output prints the JSON error
// object there, made of what it printed on standard error.
int Dispatch(const Chosen& chosen, ImageUse use, const Environment& environment,
             ImageSession& session) {
  if (!chosen.json) {
    return DispatchStreams(chosen, use, environment, environment.streams,
                           session);
  }
  Watched out_buffer(environment.streams.out, false);
  Watched err_buffer(environment.streams.err, true);
  std::ostream out(&out_buffer);
  std::ostream err(&err_buffer);
  const int status = DispatchStreams(
      chosen, use, environment, {environment.streams.in, out, err}, session);
  out.flush();
  err.flush();
  if (status != kExitOk && !out_buffer.written()) {
    environment.streams.out << JsonError(MessagesOf(err_buffer.text()));
  }
  return status;
}

// Gives app, which holds the global options, the sub-commands word names
// (every one when it names none).
void Build(CLI::App& app, Chosen& chosen, std::string_view word) {
  app.require_subcommand(1);
  // A global option (--sync) may come after the sub-command too.
  app.fallthrough();
  AddCommands(app, chosen, word);
}

// Parses argv into app, built, and dispatches the sub-command chosen: in
// session, or without one in a session of its own, flushed after it when
// sync is set by then.
int ParseAndDispatch(CLI::App& app, Chosen& chosen, int argc,
                     const char* const* argv, const Environment& environment,
                     ImageSession* session, const bool& sync) {
  if (int status = Parse(app, argc, argv, environment.streams); status >= 0) {
    return status;
  }
  if (!chosen.run) return kExitUsage;
  const ImageUse use = ChosenUse(app);
  if (session != nullptr) return Dispatch(chosen, use, environment, *session);

  ImageSession own(use == ImageUse::kReads ? host::ImageAccess::kRead
                                           : host::ImageAccess::kWrite,
                   sync);
  own.set_device_hook(environment.image_device);
  int status = Dispatch(chosen, use, environment, own);
  if (!own.Finish(environment.streams) && status == kExitOk) {
    status = kExitFailure;
  }
  return status;
}

}  // namespace

int Run(int argc, const char* const* argv, const Environment& environment) {
  CLI::App app{kDescription, "vq2"};
  app.set_version_flag("-V,--version", std::string("vq2 ") + kVersion);
  bool sync = false;
  app.add_flag("--sync", sync,
               "flush the image and every host file written to the medium "
               "before exiting (default: no flush; the system writes them "
               "back in its own time)");
  Chosen chosen;
  Build(app, chosen, SubCommandWord(argc, argv));
  return ParseAndDispatch(app, chosen, argc, argv, environment, nullptr, sync);
}

int RunInSession(int argc, const char* const* argv,
                 const Environment& environment, ImageSession& session) {
  CLI::App app{kDescription, "vq2"};
  Chosen chosen;
  Build(app, chosen, SubCommandWord(argc, argv));
  return ParseAndDispatch(app, chosen, argc, argv, environment, &session,
                          false);
}

// One sub-command's parser, kept for the lines after the first that names
// it. The callbacks of its options hold chosen by reference.
struct SessionRunner::Parser {
  CLI::App app{kDescription, "vq2"};
  Chosen chosen;
};

SessionRunner::SessionRunner(ImageSession& session) : session_(session) {}

SessionRunner::~SessionRunner() = default;

int SessionRunner::Run(int argc, const char* const* argv,
                       const Environment& environment) {
  const std::string_view word = SubCommandWord(argc, argv);
  // A word no row names is told so by the parser of every row, built for
  // that line alone.
  if (FindCommand(word) == nullptr) {
    return RunInSession(argc, argv, environment, session_);
  }
  auto found = parsers_.find(word);
  if (found == parsers_.end()) {
    auto parser = std::make_unique<Parser>();
    Build(parser->app, parser->chosen, word);
    found = parsers_.emplace(std::string(word), std::move(parser)).first;
  }
  Parser& parser = *found->second;
  Chosen& chosen = parser.chosen;
  for (const std::function<void()>& restore : chosen.restore_defaults) {
    restore();
  }
  chosen.subject.clear();
  chosen.json = false;
  chosen.ready = nullptr;
  chosen.run = nullptr;
  // parse() clears what the last line left in the parser itself.
  return ParseAndDispatch(parser.app, chosen, argc, argv, environment,
                          &session_, false);
}

}  // namespace vq2::cli
