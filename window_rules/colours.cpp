#include "window_rules/colours.h"

#include <algorithm>
#include <cmath>

namespace stowline {

namespace {

int Channel(float v) {
    int i = static_cast<int>(v);  // toward zero
    return i > 255 ? 255 : i;
}

Rgb Scale(Rgb c, float f) {
    return {Channel(static_cast<float>(c.r) * f), Channel(static_cast<float>(c.g) * f),
            Channel(static_cast<float>(c.b) * f)};
}

double Linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(Rgb c) {
    return 0.2126 * Linear(c.r) + 0.7152 * Linear(c.g) + 0.0722 * Linear(c.b);
}

struct Hsl {
    double h = 0, s = 0, l = 0;  // h in [0, 6), s and l in [0, 1]
};

Hsl ToHsl(Rgb c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    Hsl out;
    out.l = (hi + lo) / 2;
    const double d = hi - lo;
    if (d <= 0) {
        return out;
    }
    out.s = d / (1 - std::abs(2 * out.l - 1));
    if (hi == r) {
        out.h = std::fmod((g - b) / d + 6, 6);
    } else if (hi == g) {
        out.h = (b - r) / d + 2;
    } else {
        out.h = (r - g) / d + 4;
    }
    return out;
}

Rgb FromHsl(Hsl c) {
    const double chroma = (1 - std::abs(2 * c.l - 1)) * c.s;
    const double x = chroma * (1 - std::abs(std::fmod(c.h, 2) - 1));
    const double m = c.l - chroma / 2;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(c.h)) {
        case 0:
            r = chroma, g = x;
            break;
        case 1:
            r = x, g = chroma;
            break;
        case 2:
            g = chroma, b = x;
            break;
        case 3:
            g = x, b = chroma;
            break;
        case 4:
            r = x, b = chroma;
            break;
        default:
            r = chroma, b = x;
            break;
    }
    auto channel = [](double v) {
        return std::clamp(static_cast<int>(std::lround(v * 255)), 0, 255);
    };
    return {channel(r + m), channel(g + m), channel(b + m)};
}

}  // namespace

Rgb TurnedForDarkPage(Rgb pixel, Rgb window) {
    const double pageLightness = ToHsl(window).l;
    Hsl c = ToHsl(pixel);
    c.l = pageLightness + (1 - pageLightness) * (1 - c.l);
    return FromHsl(c);
}

Rgb Darken(Rgb c, float f) {
    return Scale(c, f);
}

Rgb Lighten(Rgb c, float f) {
    return Scale(c, f < 1.0f ? 1.0f : f);
}

double ContrastRatio(Rgb a, Rgb b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb WithContrast(Rgb text, Rgb background, double minRatio) {
    if (ContrastRatio(text, background) >= minRatio) {
        return text;
    }
    // One of black and white has at least 4.58:1 against any colour.
    constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};
    const Rgb target =
        ContrastRatio(kBlack, background) >= ContrastRatio(kWhite, background) ? kBlack : kWhite;
    auto mix = [&](int step) {
        auto ch = [&](int from, int to) { return from + (to - from) * step / 255; };
        return Rgb{ch(text.r, target.r), ch(text.g, target.g), ch(text.b, target.b)};
    };
    int lo = 0, hi = 255;  // mix(lo) fails, mix(hi) passes (or is the target)
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        (ContrastRatio(mix(mid), background) >= minRatio ? hi : lo) = mid;
    }
    return mix(hi);
}

Rgb TabColour(Rgb face, bool selected) {
    return selected ? Lighten(face, 1.4f) : Darken(face, 0.9f);
}

Rgb TabTextColour(Rgb face, Rgb windowText, bool selected) {
    const Rgb shade = selected ? windowText : Darken(face, 0.5f);
    return WithContrast(shade, TabColour(face, selected), kMinTabTextContrast);
}

bool IsDarkPage(Rgb window) {
    return ContrastRatio(window, Rgb{0, 0, 0}) < ContrastRatio(window, Rgb{255, 255, 255});
}

Rgb IndicatorFill(Rgb base, Rgb window) {
    if (!IsDarkPage(window)) {
        return base;
    }
    return WithContrast(base, window, kMinMarkContrast);
}

}  // namespace stowline
