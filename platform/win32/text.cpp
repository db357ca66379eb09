// What the Win32 layer's sources share: UTF-8 and UTF-16, DPI, fonts and icons.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/win32/win32.h"

namespace platform {

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::string WindowText(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

namespace {

// A function of user32 by name, or nullptr where the system has none.
template <class F>
F User32(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  // Through the one function pointer type that any other converts to
  // without a warning.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc != nullptr) ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

int DpiOf(HWND hwnd) {
  static const auto get_dpi_for_window = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  const UINT dpi = hwnd != nullptr && get_dpi_for_window != nullptr ? get_dpi_for_window(hwnd) : 0;
  return dpi != 0 ? static_cast<int>(dpi) : ScreenDpi();
}

void EnablePerMonitorDpi() {
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  const auto per_monitor_v2 = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));
  static const auto set_context = User32<BOOL(WINAPI*)(HANDLE)>("SetProcessDpiAwarenessContext");
  if (set_context != nullptr && set_context(per_monitor_v2)) return;
  // Already set by the manifest (ERROR_ACCESS_DENIED), or an older system.
  if (set_context == nullptr) SetProcessDPIAware();
}

RECT OuterRect(const RECT& client, DWORD style, DWORD ex_style, int dpi) {
  static const auto adjust = User32<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
  RECT rect = client;
  if (adjust == nullptr || !adjust(&rect, style, FALSE, ex_style, static_cast<UINT>(dpi))) {
    rect = client;
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return rect;
}

int SystemMetric(int index, int dpi) {
  static const auto metric = User32<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
  return metric != nullptr ? metric(index, static_cast<UINT>(dpi)) : GetSystemMetrics(index);
}

LOGFONTW MessageFont(int dpi) {
  static const auto parameters = User32<BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT)>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (parameters != nullptr &&
      parameters(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, static_cast<UINT>(dpi))) {
    return metrics.lfMessageFont;
  }
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return metrics.lfMessageFont;
  LOGFONTW font{};
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  return font;
}

namespace {

int CALLBACK FoundFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool Installed(const std::wstring& family) {
  if (family.empty() || family.size() >= LF_FACESIZE) return false;
  LOGFONTW query{};
  query.lfCharSet = DEFAULT_CHARSET;
  family.copy(query.lfFaceName, LF_FACESIZE - 1);
  bool found = false;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &query, FoundFamily, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

}  // namespace

HFONT CreateFontFor(const TFont& Font, int dpi) {
  // Where none of the families is installed, the one the system writes its
  // message boxes in, which on Windows shows Japanese (directly or through
  // the system's font linking).
  LOGFONTW font = MessageFont(dpi);
  for (const std::string& name : Font.Names) {
    const std::wstring family = Wide(name);
    if (!Installed(family)) continue;
    std::fill(std::begin(font.lfFaceName), std::end(font.lfFaceName), L'\0');
    family.copy(font.lfFaceName, LF_FACESIZE - 1);
    break;
  }
  // A negative height is the characters' own height, without the leading.
  font.lfHeight = -Scaled(Font.PixelSize, dpi);
  font.lfWidth = 0;
  font.lfQuality = CLEARTYPE_QUALITY;
  return CreateFontIndirectW(&font);
}

SIZE TextExtent(HWND hwnd, std::wstring_view text) {
  SIZE size{0, 0};
  HDC dc = GetDC(hwnd);
  auto font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
  if (text.empty()) {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    size.cy = metrics.tmHeight;
  } else {
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  }
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size;
}

HICON CreateIconFrom(const TIcon& Icon) {
  if (Icon.Width <= 0 || Icon.Height <= 0 ||
      Icon.Pixels.size() != static_cast<std::size_t>(Icon.Width) * static_cast<std::size_t>(Icon.Height)) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = Icon.Width;
  header.bV5Height = -Icon.Height;  // rows from the top, as TIcon has them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (color == nullptr || bits == nullptr) return nullptr;
  // 0xAARRGGBB in memory is the B, G, R, A order of a 32-bit DIB.
  auto* pixels = static_cast<std::uint32_t*>(bits);
  std::copy(Icon.Pixels.begin(), Icon.Pixels.end(), pixels);
  // The alpha channel decides; the mask only has to be there.
  HBITMAP mask = CreateBitmap(Icon.Width, Icon.Height, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

}  // namespace platform
