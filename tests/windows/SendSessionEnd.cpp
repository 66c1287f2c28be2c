// Ends the session for one program as Windows does at a logout: finds the visible top-level window titled
// TITLE, sends it WM_QUERYENDSESSION and, when it agrees, WM_ENDSESSION, and ends the window's process the
// moment that message returns, as Windows may. Whatever the program must do at the session's end it has done
// by then or never.
//   send-session-end TITLE
// Exit status 0 when the window agreed and the process was ended; otherwise 1, with the reason on stderr.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int failed(const char* what) {
  std::fprintf(stderr, "send-session-end: %s (error %lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: send-session-end TITLE\n");
    return 2;
  }
  const std::string title = argv[1];
  const std::wstring wideTitle(title.begin(), title.end());
  HWND window = nullptr;
  for (int tries = 0; tries < 100 && !window; ++tries) {
    window = FindWindowW(nullptr, wideTitle.c_str());
    if (!window) Sleep(100);
  }
  if (!window) return failed("no window with that title");
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
  if (!process) return failed("cannot open the window's process");
  constexpr UINT kPatienceMs = 20000;
  DWORD_PTR agreed = 0;
  if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, kPatienceMs,
                           &agreed))
    return failed("WM_QUERYENDSESSION got no answer");
  if (!agreed) {
    std::fprintf(stderr, "send-session-end: the window refused the session's end\n");
    return 1;
  }
  DWORD_PTR ignored = 0;
  if (!SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kPatienceMs,
                           &ignored))
    return failed("WM_ENDSESSION got no answer");
  if (!TerminateProcess(process, 1)) return failed("cannot end the process");
  WaitForSingleObject(process, kPatienceMs);
  CloseHandle(process);
  return 0;
}
