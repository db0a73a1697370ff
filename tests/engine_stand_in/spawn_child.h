// Starts a second copy of the stand-in with "--child", which only sleeps. It stays in the
// stand-in's process group, as a helper process of a real engine would, so tests can check that
// ending the engine's process tree reaches it.
#pragma once

// The child's process id, or -1 when it could not be started.
long spawn_sleeping_child();
