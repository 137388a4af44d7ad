// Windows side of the platform layer: the console, message boxes and the progress window of an
// install (or of a wait for a running copy).
#include "platform.h"
#include "win32_text.h"

#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring gTitle = L"carton";

bool HandleIsSeen(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

// The console build of the launcher: its console is there from the start, so nothing is
// attached and nothing shown in windows. Read from the running image's own headers.
bool IsConsoleProgram() {
  static const bool console = [] {
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
  }();
  return console;
}

}  // namespace

void AttachToParentConsole() {
  if (IsConsoleProgram()) return;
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

bool StandardOutputIsSeen() { return IsConsoleProgram() || HandleIsSeen(GetStdHandle(STD_OUTPUT_HANDLE)); }

bool ToolProgressWanted() {
  const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  return errors != nullptr && errors != INVALID_HANDLE_VALUE && GetFileType(errors) == FILE_TYPE_CHAR;
}

bool ProgressTextWanted() {
  if (IsCommandLineTool()) return false;
  // Redirected to a file or a pipe; a console (attached or our own) shows the application alone.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const DWORD type = output == nullptr || output == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(output);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || TraceEnabled();
}

void SetUserInterfaceTitle(const std::string& title) { gTitle = Wide(title.c_str()); }

std::wstring UserInterfaceTitle() { return gTitle; }

void ShowErrorIfUnseen(const std::string& text) {
  if (StandardOutputIsSeen()) return;
  std::wstring body = Wide(text.c_str());
  while (!body.empty() && (body.back() == L'\n' || body.back() == L'\r')) body.pop_back();
  MessageBoxW(nullptr, body.c_str(), gTitle.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void ShowFileIfUnseen(const std::string& path) {
  if (StandardOutputIsSeen()) return;
  // Explorer of the system folder by its full path, never one found on the search path.
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::wstring explorer = std::wstring(windows) + L"\\explorer.exe";
  const std::wstring parameters = L"/select,\"" + Wide(path.c_str()) + L"\"";
  ShellExecuteW(nullptr, L"open", explorer.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
}

// Shared by the main thread, which unpacks (or waits), and the window's own thread: the window
// handle is set once before "ready" is signalled, the progress and the user's cancel are
// atomic, and the record is freed only after the window's thread has ended.
struct ProgressWindow {
  HANDLE thread = nullptr;
  HANDLE ready = nullptr;
  std::atomic<HWND> window{nullptr};
  std::wstring text;
  bool measured = true;  // a bar that fills, or one that only moves
  std::atomic<int> permille{0};
  std::atomic<bool> cancelled{false};
  DWORD lastRedraw = 0;  // main thread only
  // The window's thread only.
  HWND label = nullptr;
  HWND bar = nullptr;
  HFONT font = nullptr;
  HICON icons[2] = {nullptr, nullptr};
};

namespace {

constexpr wchar_t kProgressClass[] = L"CartonProgress";
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kProgressTimer = 2;
// A quick install shows no window: only one that takes longer than this. CARTON_PROGRESS_DELAY_MS
// sets another delay (what a test of the window needs, whatever the machine's speed).
constexpr UINT kShowAfterMilliseconds = 400;

UINT ShowAfterMilliseconds() {
  return static_cast<UINT>(EnvironmentMilliseconds("CARTON_PROGRESS_DELAY_MS", kShowAfterMilliseconds));
}
constexpr int kBaseWidth = 420;  // at 96 dots per inch
constexpr int kMargin = 16;
constexpr int kBarHeight = 18;

int Scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

UINT DpiOf(HWND window) {
  // GetDpiForWindow is Windows 10's; older systems have one DPI for the whole screen.
  using DpiForWindow = UINT(WINAPI*)(HWND);
  static const auto dpiForWindow =
      LibraryFunction<DpiForWindow>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  if (dpiForWindow != nullptr && window != nullptr) return dpiForWindow(window);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The system's message font at the window's DPI, as message boxes use it.
HFONT MessageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  using ForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const auto forDpi =
      LibraryFunction<ForDpi>(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi");
  bool read = forDpi != nullptr && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
  if (!read) {
    read = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    if (read) metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), 96);
  }
  return read ? CreateFontIndirectW(&metrics.lfMessageFont) : nullptr;
}

int FontHeight(HWND window, HFONT font) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return metrics.tmHeight > 0 ? metrics.tmHeight : 16;
}

// Font, icons and sizes for the window's DPI, at the start and whenever it moves to a monitor
// of another DPI.
void Layout(ProgressWindow* progress, HWND window, const RECT* suggested) {
  const UINT dpi = DpiOf(window);
  if (progress->font != nullptr) DeleteObject(progress->font);
  progress->font = MessageFont(dpi);
  SendMessageW(progress->label, WM_SETFONT, reinterpret_cast<WPARAM>(progress->font), TRUE);
  for (int big = 0; big < 2; ++big) {
    const int size = GetSystemMetrics(big != 0 ? SM_CXICON : SM_CXSMICON) * static_cast<int>(dpi) / 96;
    if (progress->icons[big] != nullptr) DestroyIcon(progress->icons[big]);
    // The executable's own icon: the application's, once packed.
    progress->icons[big] = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    SendMessageW(window, WM_SETICON, big != 0 ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(progress->icons[big]));
  }
  const int margin = Scaled(kMargin, dpi), line = FontHeight(window, progress->font), barHeight = Scaled(kBarHeight, dpi);
  const int clientWidth = Scaled(kBaseWidth, dpi), clientHeight = margin + line + margin / 2 + barHeight + margin;
  RECT frame = {0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  if (suggested != nullptr) {
    SetWindowPos(window, nullptr, suggested->left, suggested->top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  MoveWindow(progress->label, margin, margin, clientWidth - 2 * margin, line, TRUE);
  MoveWindow(progress->bar, margin, margin + line + margin / 2, clientWidth - 2 * margin, barHeight, TRUE);
  Trace("progress window at %u dpi: client %dx%d, message font %d px high, icon %s", dpi, clientWidth, clientHeight,
        line, progress->icons[0] != nullptr && progress->icons[1] != nullptr ? "big and small" : "missing");
}

LRESULT CALLBACK ProgressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* progress = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_TIMER:
      if (progress == nullptr) break;
      if (wParam == kShowTimer) {
        KillTimer(window, kShowTimer);
        ShowWindow(window, SW_SHOWNORMAL);
      } else if (wParam == kProgressTimer && progress->measured) {
        SendMessageW(progress->bar, PBM_SETPOS, static_cast<WPARAM>(progress->permille.load()), 0);
      }
      return 0;
    case WM_DPICHANGED:
      if (progress != nullptr) Layout(progress, window, reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_CLOSE:
      // The user's close box: the install stops at its next block, the launcher ends, and the
      // next start does it again. The window goes when the launcher closes it.
      if (progress != nullptr) progress->cancelled = true;
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_USER:  // the launcher closes the window
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The window lives on a thread of its own, so that it is drawn while the main thread unpacks.
DWORD WINAPI ProgressThread(LPVOID parameter) {
  auto* progress = static_cast<ProgressWindow*>(parameter);
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  WNDCLASSW type = {};
  type.lpfnWndProc = ProgressProcedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));  // the hourglass
  type.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  type.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  type.lpszClassName = kProgressClass;
  RegisterClassW(&type);
  // Hidden until a moment has passed: a quick install shows nothing.
  HWND window = CreateWindowExW(WS_EX_APPWINDOW, kProgressClass, gTitle.c_str(),
                                WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT,
                                kBaseWidth, 120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) {
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(progress));
    progress->label = CreateWindowExW(0, L"STATIC", progress->text.c_str(), WS_CHILD | WS_VISIBLE | SS_ENDELLIPSIS, 0,
                                      0, 0, 0, window, nullptr, GetModuleHandleW(nullptr), nullptr);
    progress->bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr,
                                    WS_CHILD | WS_VISIBLE | (progress->measured ? 0 : PBS_MARQUEE), 0, 0, 0, 0,
                                    window, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(progress->bar, PBM_SETRANGE32, 0, 1000);
    if (!progress->measured) SendMessageW(progress->bar, PBM_SETMARQUEE, TRUE, 30);
    Layout(progress, window, nullptr);
    SetTimer(window, kShowTimer, ShowAfterMilliseconds(), nullptr);
    SetTimer(window, kProgressTimer, 100, nullptr);
  }
  progress->window = window;
  SetEvent(progress->ready);
  if (window == nullptr) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (progress->font != nullptr) DeleteObject(progress->font);
  for (HICON icon : progress->icons) {
    if (icon != nullptr) DestroyIcon(icon);
  }
  return 0;
}

}  // namespace

ProgressWindow* OpenProgressWindow(const std::string& text, bool measured) {
  if (StandardOutputIsSeen()) return nullptr;
  auto* progress = new ProgressWindow();
  progress->text = Wide(text.c_str());
  progress->measured = measured;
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
  if (progress == nullptr) return true;
  if (total > 0) progress->permille = static_cast<int>(done >= total ? 1000 : done * 1000 / total);
  return !progress->cancelled;
}

void CloseProgressWindow(ProgressWindow* progress) {
  if (progress == nullptr) return;
  if (progress->window != nullptr) PostMessageW(progress->window, WM_USER, 0, 0);
  WaitForSingleObject(progress->thread, INFINITE);
  CloseHandle(progress->thread);
  CloseHandle(progress->ready);
  delete progress;
}
