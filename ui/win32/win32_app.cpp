#include "ui/win32/win32_app.h"

#include <windows.h>
// after <windows.h>
#include <commctrl.h>

#include "platform/stderr_line.h"
#include "ui/win32/win32_window.h"

namespace stowline {

int RunWin32Window() {
    // A console of our own (started from the Start menu or Explorer) would
    // stay open beside the window; one shared with a command prompt stays.
    DWORD processes[2];
    if (::GetConsoleProcessList(processes, 2) == 1) {
        ::FreeConsole();
    }
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_WIN95_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    CWin32TabDialog window;
    if (!window.Create()) {
        platform::ReportOnStderr("cannot create the window");
        return 1;
    }
    return window.Run();
}

}  // namespace stowline
