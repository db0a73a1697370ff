// Where the running program and the current user's data live, and the process environment.
// Everything here reads the process state at the moment of the call; nothing is cached.
// Callable from any thread, except `set_environment_variable` and `unset_environment_variable`,
// which must not race with other readers of the environment (call them during start-up, before
// any thread is started).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varnel::platform {

// The full path of the running executable, or nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// The path by which the running program was started, as handed to the system when it was run
// (for /usr/bin/varnel-desktop-app, a link into another folder, that link's path), made absolute
// against the working folder; nothing when the system cannot tell.
std::optional<std::filesystem::path> launch_command_path();

// The value of an environment variable when the environment holds it, whatever its value
// (an empty text counts as set).
std::optional<std::string> environment_variable(const std::string& name);

// Sets a variable in this process's environment, replacing any value.
void set_environment_variable(const std::string& name, const std::string& value);
// Removes a variable from this process's environment (same thread rule).
void unset_environment_variable(const std::string& name);

// The user's roaming application-data folder: $XDG_CONFIG_HOME, or ~/.config when that is unset
// or empty. Nothing when neither that variable nor a home folder is known. Not created here.
std::optional<std::filesystem::path> roaming_data_dir();

// The user's local application-data folder: $XDG_DATA_HOME, or ~/.local/share when that is
// unset or empty. Nothing when neither that variable nor a home folder is known. Not created.
std::optional<std::filesystem::path> local_data_dir();

// The user's documents folder: $XDG_DOCUMENTS_DIR when it names a folder by an absolute path,
// else the XDG_DOCUMENTS_DIR line of user-dirs.dirs in the roaming data folder ("$HOME/..." or
// an absolute path in double quotes), else the home folder. A named folder that does not exist
// counts as not named. Nothing when no home folder is known either.
std::optional<std::filesystem::path> documents_dir();

// Whether this process may create files in `folder` (access W_OK): false for a folder that does
// not exist, is not a folder the user can write (the installed sample's), or lies on a read-only
// file system.
bool can_write_folder(const std::filesystem::path& folder);

}  // namespace varnel::platform
