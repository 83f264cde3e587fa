#include "toolkit/cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "build_info.h"

namespace cli {
namespace {

enum BuiltinOption : int { kHelpOption = -100, kVersionOption = -101 };

// "name synopsis", without a trailing space for a command with no arguments.
std::string CallOf(const Command& command) {
  return *command.synopsis == '\0' ? command.name : std::string(command.name) + " " + command.synopsis;
}

const Command* FindCommand(const Tool& tool, const char* name) {
  for (const Command& command : *tool.commands)
    if (std::strcmp(command.name, name) == 0) return &command;
  return nullptr;
}

void PrintToolHelp(const Tool& tool, std::FILE* out) {
  std::fprintf(out, "usage: %s COMMAND [options] [arguments]\n       %s --help | --version\n\n%s\n\ncommands:\n",
               tool.name, tool.name, tool.summary);
  for (const Command& command : *tool.commands)
    std::fprintf(out, "  %s\n      %s\n", CallOf(command).c_str(), command.summary);
  std::fprintf(out, "\n'%s COMMAND --help' tells more about one command.\n", tool.name);
  std::fprintf(out, "Exit status: 0 success, 1 failure, 2 bad usage.\n");
  if (tool.notes != nullptr) std::fprintf(out, "%s", tool.notes);
}

void PrintCommandHelp(const Tool& tool, const Command& command, std::FILE* out) {
  std::fprintf(out, "usage: %s %s\n\n%s\n", tool.name, CallOf(command).c_str(), command.summary);
  if (command.details != nullptr) std::fprintf(out, "\n%s", command.details);
}

// The status of a wrong call, after one line that says what was wrong.
int WrongCall(const Tool& tool, const Command& command, const std::string& what) {
  std::fprintf(stderr, "%s: %s: %s\nusage: %s %s (see '%s %s --help')\n", tool.name, command.name, what.c_str(),
               tool.name, CallOf(command).c_str(), tool.name, command.name);
  return command.usage_status;
}

// The option named by "--name=value", when it is one that takes no value.
const OptionSpec* ValueGivenToFlag(const Command& command, const char* argument) {
  const char* equals = std::strchr(argument, '=');
  if (std::strncmp(argument, "--", 2) != 0 || equals == nullptr) return nullptr;
  const std::string name(argument + 2, equals);
  for (const OptionSpec& spec : command.options)
    if (!spec.takes_value && name == spec.name) return &spec;
  return nullptr;
}

int RunCommand(const Tool& tool, const Command& command, int argc, char** argv) {
  // A command's own "--version VALUE" (fwimage build: the image's version)
  // wins over the tool's version line, which "tool --version" still prints.
  std::vector<option> longs;
  bool own_version = false;
  for (const OptionSpec& spec : command.options) {
    longs.push_back({spec.name, spec.takes_value ? required_argument : no_argument, nullptr, spec.id});
    own_version = own_version || std::strcmp(spec.name, "version") == 0;
  }
  longs.push_back({"help", no_argument, nullptr, kHelpOption});
  if (!own_version) longs.push_back({"version", no_argument, nullptr, kVersionOption});
  longs.push_back({nullptr, 0, nullptr, 0});

  Arguments arguments;
  bool help = false, version = false;
  opterr = 0;  // the messages below name the tool and the command
  optind = 0;  // a full restart of getopt's state for this argument vector
  for (;;) {
    const int id = getopt_long(argc, argv, ":h", longs.data(), nullptr);
    if (id == -1) break;
    // A long option is the whole argument just passed; a short one is a
    // letter (optopt, below 256 as no long option's id is) of an argument
    // that may not be passed yet.
    const char* given = argv[optind - 1];
    if (id == '?') {
      if (optopt > 0 && optopt < kFirstOptionId)
        return WrongCall(tool, command, std::string("unknown option '-") + static_cast<char>(optopt) + "'");
      if (const OptionSpec* flag = ValueGivenToFlag(command, given))
        return WrongCall(tool, command, std::string("option '--") + flag->name + "' takes no value");
      return WrongCall(tool, command, std::string("unknown option '") + given + "'");
    }
    if (id == ':') return WrongCall(tool, command, std::string("option '") + given + "' needs a value");
    if (id == 'h' || id == kHelpOption) {
      help = true;
    } else if (id == kVersionOption) {
      version = true;
    } else {
      arguments.options.emplace_back(id, optarg != nullptr ? optarg : "");
    }
  }
  if (help) {
    PrintCommandHelp(tool, command, stdout);
    return kSuccess;
  }
  if (version) return PrintVersion(tool.name);
  for (int i = optind; i < argc; ++i) arguments.operands.emplace_back(argv[i]);
  const size_t count = arguments.operands.size();
  if (count < command.min_operands) return WrongCall(tool, command, "wrong arguments: too few");
  if (count > command.max_operands)
    return WrongCall(tool, command, "wrong arguments: unexpected '" + arguments.operands[command.max_operands] + "'");
  return command.run(arguments);
}

int RunUnguarded(const Tool& tool, int argc, char** argv) {
  if (argc < 2) {
    PrintToolHelp(tool, stderr);
    return kBadUsage;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    PrintToolHelp(tool, stdout);
    return kSuccess;
  }
  if (first == "--version") return PrintVersion(tool.name);
  if (first == "help") {
    if (argc == 2) {
      PrintToolHelp(tool, stdout);
      return kSuccess;
    }
    const Command* command = FindCommand(tool, argv[2]);
    if (command == nullptr || argc > 3)
      return BadUsage(tool.name, std::string("no help for '") + argv[2] + "' (see '" + tool.name + " --help')");
    PrintCommandHelp(tool, *command, stdout);
    return kSuccess;
  }
  if (first.rfind("-", 0) == 0)
    return BadUsage(tool.name, "unknown option '" + first + "' before the command (see '" + tool.name + " --help')");
  const Command* command = FindCommand(tool, argv[1]);
  if (command == nullptr)
    return BadUsage(tool.name, "unknown command '" + first + "' (see '" + tool.name + " --help')");
  return RunCommand(tool, *command, argc - 1, argv + 1);
}

}  // namespace

int RunTool(const Tool& tool, int argc, char** argv) {
  // Out of memory or a library's throw ends the call as a failure with its
  // reason, never as an abort.
  try {
    return RunUnguarded(tool, argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", tool.name, error.what());
    return kFailure;
  }
}

int PrintVersion(const char* tool) {
  std::printf("%s %s\n", tool, build_info::kDescription);
  return kSuccess;
}

int Fail(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return kFailure;
}

int BadUsage(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return kBadUsage;
}

void Note(const char* tool, const std::string& message) { std::fprintf(stderr, "%s: %s\n", tool, message.c_str()); }

}  // namespace cli
