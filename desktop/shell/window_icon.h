// The program's icon on its windows: the PNG images the installer ships (packaging/icons/, 32,
// 128 and 256 pixels), built into the program so that its windows show the icon wherever it
// runs from, installed or not, whatever icon theme the desktop has.
//
// Threads: set_default_window_icon runs on the main thread, after gtk_init.
#pragma once

#include <span>
#include <vector>

namespace varnel::desktop::shell {

// The icon's PNG files, smallest first; the bytes live as long as the program.
std::vector<std::span<const unsigned char>> window_icon_pngs();

// Makes the icon that of every window opened from now on (the main window and its dialogs). An
// image that does not decode is left out; with none, windows keep the desktop's default icon.
void set_default_window_icon();

}  // namespace varnel::desktop::shell
