// The two commands that belong to the program itself rather than to one of its parts.
#pragma once

#include "desktop/commands.h"

namespace varnel::desktop {

// "settings_opened": records "settings_open" and answers null.
CommandResult settings_opened_command(AppHandle& app, const CommandArgs& args);

// "restart_app": starts the program again and ends this process; never answers.
CommandResult restart_app_command(AppHandle& app, const CommandArgs& args);

}  // namespace varnel::desktop
