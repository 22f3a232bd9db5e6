#pragma once
// The picture kit on Windows: a static control of the template that shows a
// GIF (an animated one keeps playing) or a JPEG loaded from a file, through
// GDI+, centred in the control at its own size.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace Gdiplus {
class Image;
}

namespace stowline {

class CWin32Picture {
  public:
    CWin32Picture();
    ~CWin32Picture();
    CWin32Picture(const CWin32Picture&) = delete;
    CWin32Picture& operator=(const CWin32Picture&) = delete;

    // Takes over the static control (subclassed: it paints itself).
    void Attach(HWND control);
    // Replaces the picture; false (the old one kept) when the file cannot be
    // read as an image. Loading the file already shown changes nothing.
    bool Load(const std::string& utf8Path);
    // Shows the loaded picture and starts its animation.
    void Draw();
    void UnLoad();

    // Drawn for a light page: on a dark page (the system's colours) its
    // lightness is turned round, hue kept, as the window rules say.
    void SetTurnedOnDarkPage(bool turned) { turnedOnDarkPage_ = turned; }

    const std::string& LoadedPath() const { return path_; }
    bool IsAnimated() const { return delaysMs_.size() > 1; }
    int FrameCount() const { return static_cast<int>(delaysMs_.size()); }

  private:
    static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR self);
    void Paint(HDC dc);
    void DrawImage(HDC mem, const RECT& rc, COLORREF page);
    void NextFrame();

    HWND control_ = nullptr;
    std::unique_ptr<Gdiplus::Image> image_;
    std::vector<int> delaysMs_;  // one per frame
    int frame_ = 0;
    bool drawn_ = false;
    bool turnedOnDarkPage_ = false;
    std::string path_;
};

// GDI+ for the process's lifetime of the window.
class CGdiPlusSession {
  public:
    CGdiPlusSession();
    ~CGdiPlusSession();
    bool Ok() const { return token_ != 0; }

  private:
    ULONG_PTR token_ = 0;
};

}  // namespace stowline
