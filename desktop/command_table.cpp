// The command table: one line per command, in the order the UI's command list gives them. Each
// command's body lives in its owner's file; add its header to the includes below.
#include <iterator>

#include "desktop/app_commands.h"
#include "desktop/commands.h"
#include "desktop/engine_config.h"
#include "desktop/models.h"
#include "desktop/settings.h"
#include "desktop/updates.h"
#include "desktop/worker.h"
// Headers of further commands:
#include "desktop/file_commands.h"

namespace varnel::desktop {

namespace {

const CommandEntry kCommands[] = {
    // Settings and onboarding.
    {"onboarded", onboarded_command},
    {"set_onboarded", set_onboarded_command},
    {"get_engine", get_engine_command},
    {"get_settings", get_settings_command},
    {"set_settings", set_settings_command},
    {"settings_opened", settings_opened_command},

    // Jobs.
    {"extract_files", extract_files_command},

    // Models and updates.
    {"download_model", download_model_command},
    {"cancel_download", cancel_download_command},
    {"list_models", list_models_command},
    {"check_updates", nullptr, check_updates_command},
    {"open_update_url", open_update_url_command},

    // Files and export.
    {"save_text_file", save_text_file_command},
    {"export_statement", export_statement_command},
    {"sample_path", sample_path_command},

    // The program itself.
    {"restart_app", restart_app_command},

    // MCP registration.
    {"mcp_info", nullptr, mcp_info_command},
    {"mcp_add_claude", mcp_add_claude_command},
    {"mcp_remove_claude", mcp_remove_claude_command},

};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace varnel::desktop
