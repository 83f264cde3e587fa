#pragma once
// The command line every tool shares: one exit status for each outcome, the
// version line, the help of the tool and of each of its commands, and one
// option parser (glibc's getopt_long: "--opt value" and "--opt=value",
// options before or after the operands, "--" ends the options).
//
//   tool --help | --version | help [COMMAND]
//   tool COMMAND [options] operands...      (COMMAND --help: its own help)

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace cli {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;   // the call was right, the work failed
inline constexpr int kBadUsage = 2;  // the call itself was wrong

struct OptionSpec {
  const char* name;  // without the leading "--"
  bool takes_value;
  int id;            // handed back with the option; 256 and above
};
inline constexpr int kFirstOptionId = 256;

// One parsed call of a command: its options in command-line order (a value
// only where the option takes one) and its operands.
struct Arguments {
  std::vector<std::pair<int, std::string>> options;
  std::vector<std::string> operands;
};

struct Command {
  const char* name;
  const char* synopsis;  // what follows the name, e.g. "[--json] FILE"
  const char* summary;   // one line in the tool's help
  const char* details;   // the rest of the command's own help; may be null
  std::vector<OptionSpec> options;
  size_t min_operands;
  size_t max_operands;
  int (*run)(const Arguments& arguments);
  // The status of a call the command cannot parse; settings-tool's fixed
  // forms keep the 1 they have always had.
  int usage_status = kBadUsage;
};

struct Tool {
  const char* name;
  const char* summary;  // what the tool does, under the usage line
  const std::vector<Command>* commands;
  const char* notes;    // printed at the end of the tool's help; may be null
};

// Parses argv (argv[0] is the tool) and runs the command it names. The help
// goes to standard output with status 0 when asked for, to standard error
// with status 2 when the call was wrong; "--version" prints the version line.
// An exception out of a command ends it with status 1 and its reason.
int RunTool(const Tool& tool, int argc, char** argv);

// "<tool> <version and checkout>" on standard output; returns kSuccess.
int PrintVersion(const char* tool);

// "<tool>: <message>" on standard error; each returns its status.
int Fail(const char* tool, const std::string& message);
int BadUsage(const char* tool, const std::string& message);
// Progress and notes: "<tool>: <message>" on standard error.
void Note(const char* tool, const std::string& message);

}  // namespace cli
