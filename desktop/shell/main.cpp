// varnel-desktop-app: the desktop program "Corvalent Varnel".
#include "desktop/shell/run_app.h"

int main(int argc, char** argv) { varnel::desktop::shell::run_app(argc, argv); }
