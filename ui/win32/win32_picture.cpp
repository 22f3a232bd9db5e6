#include "ui/win32/win32_picture.h"

#include <commctrl.h>
#include <gdiplus.h>

#include <cstddef>
#include <cstdint>

#include "platform/text_codec.h"
#include "window_rules/colours.h"

namespace stowline {

namespace {

constexpr UINT_PTR kAnimationTimer = 1;  // on the picture control itself
constexpr int kImageDpi = 96;            // what the images are drawn for
constexpr int kDefaultFrameMs = 100;     // a GIF frame without a delay

std::wstring Wide(const std::string& utf8) {
    const std::u16string u = platform::Utf8ToUtf16(utf8);
    return std::wstring(u.begin(), u.end());
}

}  // namespace

CGdiPlusSession::CGdiPlusSession() {
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok) {
        token_ = 0;
    }
}

CGdiPlusSession::~CGdiPlusSession() {
    if (token_ != 0) {
        Gdiplus::GdiplusShutdown(token_);
    }
}

CWin32Picture::CWin32Picture() = default;

CWin32Picture::~CWin32Picture() {
    UnLoad();
    if (control_ != nullptr) {
        ::RemoveWindowSubclass(control_, SubclassProc, 0);
    }
}

void CWin32Picture::Attach(HWND control) {
    control_ = control;
    ::SetWindowSubclass(control_, SubclassProc, 0, reinterpret_cast<DWORD_PTR>(this));
}

bool CWin32Picture::Load(const std::string& utf8Path) {
    if (utf8Path == path_ && image_) {
        return true;
    }
    const std::wstring wide = Wide(utf8Path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    auto image = std::make_unique<Gdiplus::Image>(wide.c_str());
    if (image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0) {
        return false;
    }
    std::vector<int> delays(1, kDefaultFrameMs);
    if (const UINT dims = image->GetFrameDimensionsCount(); dims > 0) {
        std::vector<GUID> ids(dims);
        image->GetFrameDimensionsList(ids.data(), dims);
        const UINT frames = image->GetFrameCount(&ids[0]);
        if (frames > 1) {
            delays.assign(frames, kDefaultFrameMs);
            const UINT size = image->GetPropertyItemSize(PropertyTagFrameDelay);
            if (size > 0) {
                std::vector<unsigned char> buffer(size);
                auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
                if (image->GetPropertyItem(PropertyTagFrameDelay, size, item) == Gdiplus::Ok) {
                    const auto* hundredths = static_cast<const LONG*>(item->value);
                    const UINT n = item->length / sizeof(LONG);
                    for (UINT i = 0; i < frames && i < n; ++i) {
                        delays[i] = hundredths[i] > 0 ? static_cast<int>(hundredths[i]) * 10
                                                      : kDefaultFrameMs;
                    }
                }
            }
        }
    }
    UnLoad();
    image_ = std::move(image);
    delaysMs_ = std::move(delays);
    frame_ = 0;
    path_ = utf8Path;
    return true;
}

void CWin32Picture::Draw() {
    drawn_ = image_ != nullptr;
    if (control_ == nullptr) {
        return;
    }
    if (IsAnimated()) {
        ::SetTimer(control_, kAnimationTimer, static_cast<UINT>(delaysMs_[0]), nullptr);
    }
    ::InvalidateRect(control_, nullptr, TRUE);
}

void CWin32Picture::UnLoad() {
    if (control_ != nullptr) {
        ::KillTimer(control_, kAnimationTimer);
        ::InvalidateRect(control_, nullptr, TRUE);
    }
    image_.reset();
    delaysMs_.clear();
    frame_ = 0;
    drawn_ = false;
    path_.clear();
}

void CWin32Picture::NextFrame() {
    if (!IsAnimated()) {
        return;
    }
    frame_ = (frame_ + 1) % FrameCount();
    const GUID time = Gdiplus::FrameDimensionTime;
    image_->SelectActiveFrame(&time, static_cast<UINT>(frame_));
    ::SetTimer(control_, kAnimationTimer, static_cast<UINT>(delaysMs_[frame_]), nullptr);
    ::InvalidateRect(control_, nullptr, FALSE);
}

void CWin32Picture::Paint(HDC dc) {
    RECT rc;
    ::GetClientRect(control_, &rc);
    // Off-screen, so an animation does not flicker.
    HDC mem = ::CreateCompatibleDC(dc);
    HBITMAP bitmap = ::CreateCompatibleBitmap(dc, rc.right, rc.bottom);
    HGDIOBJ old = ::SelectObject(mem, bitmap);
    HBRUSH face = reinterpret_cast<HBRUSH>(::SendMessageW(::GetParent(control_), WM_CTLCOLORSTATIC,
                                                          reinterpret_cast<WPARAM>(mem),
                                                          reinterpret_cast<LPARAM>(control_)));
    if (face == nullptr) {
        face = ::GetSysColorBrush(COLOR_BTNFACE);
    }
    ::FillRect(mem, &rc, face);
    LOGBRUSH faceColour{};
    const COLORREF page = ::GetObjectW(face, sizeof faceColour, &faceColour) == sizeof faceColour
                              ? faceColour.lbColor
                              : ::GetSysColor(COLOR_BTNFACE);
    if (drawn_ && image_) {
        DrawImage(mem, rc, page);
    }
    ::BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
    ::SelectObject(mem, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(mem);
}

void CWin32Picture::DrawImage(HDC mem, const RECT& rc, COLORREF page) {
    // The images are made for 96 dots per inch; the controls grow with the
    // font at a higher setting, and the images with them (at 144 DPI they sat
    // small in the middle of their controls).
    const int dpi = ::GetDeviceCaps(mem, LOGPIXELSX);
    const int w = ::MulDiv(static_cast<int>(image_->GetWidth()), dpi, kImageDpi);
    const int h = ::MulDiv(static_cast<int>(image_->GetHeight()), dpi, kImageDpi);
    if (w <= 0 || h <= 0) {
        return;
    }
    const Rgb window{GetRValue(page), GetGValue(page), GetBValue(page)};
    Gdiplus::Bitmap shown(w, h, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics into(&shown);
        if (dpi != kImageDpi) {
            into.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        }
        into.DrawImage(image_.get(), 0, 0, w, h);
    }
    Gdiplus::BitmapData bits{};
    const Gdiplus::Rect all(0, 0, w, h);
    if (turnedOnDarkPage_ && IsDarkPage(window) &&
        shown.LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                       PixelFormat32bppARGB, &bits) == Gdiplus::Ok) {
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(
                static_cast<BYTE*>(bits.Scan0) + static_cast<std::ptrdiff_t>(y) * bits.Stride);
            for (int x = 0; x < w; ++x) {
                const std::uint32_t px = line[x];
                const Rgb t = TurnedForDarkPage(
                    Rgb{static_cast<int>((px >> 16) & 0xFF), static_cast<int>((px >> 8) & 0xFF),
                        static_cast<int>(px & 0xFF)},
                    window);
                line[x] = (px & 0xFF000000u) | (static_cast<std::uint32_t>(t.r) << 16) |
                          (static_cast<std::uint32_t>(t.g) << 8) | static_cast<std::uint32_t>(t.b);
            }
        }
        shown.UnlockBits(&bits);
    }
    Gdiplus::Graphics g(mem);
    g.DrawImage(&shown, (rc.right - w) / 2, (rc.bottom - h) / 2, w, h);
}

LRESULT CALLBACK CWin32Picture::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                             UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<CWin32Picture*>(data);
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(hwnd, &ps);
            self->Paint(dc);
            ::EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            self->Paint(reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_TIMER:
            if (wParam == kAnimationTimer) {
                ::KillTimer(hwnd, kAnimationTimer);
                self->NextFrame();
                return 0;
            }
            break;
        default:
            break;
    }
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace stowline
