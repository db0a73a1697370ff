// The bridge between the page and the program in the window: the WebKit script message handler
// "varnel" (registered with replies), which routes each {cmd, args} message to dispatch_command
// or, for names starting with "shell:", to the window's own services: the open and save dialogs,
// the alert box, the clipboard, opening https links in the user's browser and closing the window
// (once the page asked the person, see WindowApp::close_requested). Every message is
// answered once with a JSON text, {"ok": value} or {"error": text}. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace varnel::desktop::shell {

class WindowApp;

// Registers the handler on `content`; `app` must outlive it.
void connect_bridge(WindowApp& app, WebKitUserContentManager* content);

// A native message box over the window showing `message`; returns at once, the box closes
// itself when the user dismisses it.
void show_message_box(WindowApp& app, const char* message);

}  // namespace varnel::desktop::shell
