// Windows side of the platform layer: the console, message boxes and the install progress
// window.
#include "platform.h"
#include "win32_text.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {
std::wstring gTitle = L"carton";

bool HandleIsSeen(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

}  // namespace

void AttachToParentConsole() {
  if (HandleIsSeen(GetStdHandle(STD_OUTPUT_HANDLE))) return;  // redirected: leave it so
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;          // not started from a console
  // The runtime library's streams, and the handles that the JVM's own library reads later.
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    SetStdHandle(STD_OUTPUT_HANDLE, console);
    SetStdHandle(STD_ERROR_HANDLE, console);
  }
}

bool StandardOutputIsSeen() { return HandleIsSeen(GetStdHandle(STD_OUTPUT_HANDLE)); }

void SetUserInterfaceTitle(const std::string& title) { gTitle = Wide(title.c_str()); }

void ShowErrorIfUnseen(const std::string& text) {
  if (StandardOutputIsSeen()) return;
  std::wstring body = Wide(text.c_str());
  while (!body.empty() && (body.back() == L'\n' || body.back() == L'\r')) body.pop_back();
  MessageBoxW(nullptr, body.c_str(), gTitle.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Shared by the main thread, which unpacks, and the window's own thread: the window handle is
// set once before "ready" is signalled, the progress is atomic, and the record is freed only
// after the window's thread has ended.
struct ProgressWindow {
  HANDLE thread = nullptr;
  HANDLE ready = nullptr;
  std::atomic<HWND> window{nullptr};
  std::wstring text;
  std::atomic<int> permille{0};
  DWORD lastRedraw = 0;  // main thread only
};

namespace {

constexpr wchar_t kProgressClass[] = L"CartonProgress";

LRESULT CALLBACK ProgressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* progress = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
      SetBkMode(dc, TRANSPARENT);
      RECT line = {16, 14, client.right - 16, 40};
      if (progress != nullptr) DrawTextW(dc, progress->text.c_str(), -1, &line, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
      RECT bar = {16, 48, client.right - 16, 68};
      FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
      if (progress != nullptr) {
        RECT done = {bar.left + 1, bar.top + 1,
                     bar.left + 1 + static_cast<LONG>((bar.right - bar.left - 2) * progress->permille / 1000),
                     bar.bottom - 1};
        FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
      }
      EndPaint(window, &paint);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The window lives on a thread of its own, so that it is drawn while the main thread unpacks.
DWORD WINAPI ProgressThread(LPVOID parameter) {
  auto* progress = static_cast<ProgressWindow*>(parameter);
  WNDCLASSW type = {};
  type.lpfnWndProc = ProgressProcedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));  // the hourglass
  type.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  type.lpszClassName = kProgressClass;
  RegisterClassW(&type);
  const int width = 420, height = 120;
  progress->window = CreateWindowExW(WS_EX_APPWINDOW, kProgressClass, gTitle.c_str(), WS_CAPTION | WS_VISIBLE,
                                     (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                     (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  if (progress->window != nullptr) {
    SetWindowLongPtrW(progress->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(progress));
    InvalidateRect(progress->window, nullptr, TRUE);
  }
  SetEvent(progress->ready);
  if (progress->window == nullptr) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

ProgressWindow* OpenProgressWindow(const std::string& text) {
  if (StandardOutputIsSeen()) return nullptr;
  auto* progress = new ProgressWindow();
  progress->text = Wide(text.c_str());
  progress->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  progress->thread = CreateThread(nullptr, 0, ProgressThread, progress, 0, nullptr);
  if (progress->thread == nullptr) {
    CloseHandle(progress->ready);
    delete progress;
    return nullptr;
  }
  WaitForSingleObject(progress->ready, INFINITE);
  return progress;
}

bool UpdateProgressWindow(ProgressWindow* progress, uint64_t done, uint64_t total) {
  if (progress == nullptr || progress->window == nullptr || total == 0) return true;
  progress->permille = static_cast<int>(done >= total ? 1000 : done * 1000 / total);
  // A few redraws a second at most: the unpacking must not wait for the window.
  const DWORD now = GetTickCount();
  if (now - progress->lastRedraw < 200 && done < total) return true;
  progress->lastRedraw = now;
  InvalidateRect(progress->window, nullptr, FALSE);
  return true;
}

void CloseProgressWindow(ProgressWindow* progress) {
  if (progress == nullptr) return;
  if (progress->window != nullptr) PostMessageW(progress->window, WM_CLOSE, 0, 0);
  WaitForSingleObject(progress->thread, INFINITE);
  CloseHandle(progress->thread);
  CloseHandle(progress->ready);
  delete progress;
}


bool ProgressTextWanted() {
  // Redirected to a file or a pipe; a console (attached or our own) shows the application alone.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const DWORD type = output == nullptr || output == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(output);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || TraceEnabled();
}
