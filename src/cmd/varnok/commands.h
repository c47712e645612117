#pragma once
// Registration of the command groups on the root command, and the values
// every handler shares.

#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "platform/account.h"

namespace varnok::cmd {

extern const char* const kAppVersion;
extern const char* const kBuildNumber;

std::unique_ptr<cli::Command> NewRootCmd();

void AddServiceCommands(cli::Command& root);
void AddSiteCommands(cli::Command& root);
void AddPHPCommands(cli::Command& root);
void AddDBCommands(cli::Command& root);
void AddEnvCommands(cli::Command& root);
void AddMiscCommands(cli::Command& root);

// The commands of the group "misc", registered by AddMiscCommands in this
// order, each in a file of its own.
void AddLogsCommand(cli::Command& root);
// import, registered by AddEnvCommands after env and env:stop.
void AddImportCommand(cli::Command& root);
void AddTrustCommand(cli::Command& root);
void AddSetupCommand(cli::Command& root);
void AddHostsCommand(cli::Command& root);
void AddVersionCommand(cli::Command& root);

// The superuser decides once, before the command touches the home, what it
// acts as there (platform::privdrop::ChooseForHome) and pins the home to
// the path it checked: it becomes the home's owner, keeps its rights, or
// the command is refused.  A command that acts elevated on the machine
// (Command::acts_elevated) keeps the rights and asks HomeOwnerForRoot for
// the home's work.  Nothing to do for anyone else.
Error ActOnHomeAsChosen(const cli::Command& cmd);
// For a command acting elevated: the account to do the home's work as
// (none: the superuser itself, or not run as the superuser), or the
// refusal of ActOnHomeAsChosen.
Result<std::optional<platform::account::Account>> HomeOwnerForRoot();

// A command with its use line, short help, group and long help.
std::unique_ptr<cli::Command> NewCommand(const std::string& use, const std::string& short_help,
                                         const std::string& group, const std::string& long_help,
                                         cli::ArgRule args);

}  // namespace varnok::cmd
