#pragma once
// Colours the windows choose: the tab control's shades of the button-face
// colour, kept legible, and the fill that marks a silent gateway.
namespace stowline {

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Windows colour arithmetic, in single precision, truncated toward zero.
Rgb Darken(Rgb c, float f);
// A factor below 1 counts as 1; channels are limited to 255.
Rgb Lighten(Rgb c, float f);

// Contrast ratio of two colours by their relative luminance (WCAG 2), 1 to 21.
double ContrastRatio(Rgb a, Rgb b);
// text itself when it has minRatio against background; else text moved toward
// black or white (whichever stands out more there) just far enough.
Rgb WithContrast(Rgb text, Rgb background, double minRatio);

// The tabs: the selected one lighter, the others darker, their text grey,
// every text at least kMinTabTextContrast against its tab.
inline constexpr double kMinTabTextContrast = 4.5;
Rgb TabColour(Rgb face, bool selected);
Rgb TabTextColour(Rgb face, Rgb windowText, bool selected);

// A gateway silent for longer than StaleMinutes: its row's fill, under dark
// text. 3:1 against white and dark tables alike (a light salmon was 1.3:1 on
// white), and its black text 6:1.
inline constexpr Rgb kStaleRowFill{225, 100, 80};
inline constexpr Rgb kStaleRowText{0, 0, 0};
inline constexpr double kMinMarkContrast = 3.0;
// Under a dark page check box indicators get a fill that stands out 3:1.
bool IsDarkPage(Rgb window);
// The network picture and the logo are drawn for a light page (dark lines,
// light fills). On a dark page their lightness is turned round between the
// page's and white, hue and saturation kept: white becomes the page, black
// becomes white, a dark green text a light green one.
Rgb TurnedForDarkPage(Rgb pixel, Rgb window);
// The indicator's fill on the page: base itself where it already stands out
// or the page is light (there its dark frame does), else lifted to 3:1.
Rgb IndicatorFill(Rgb base, Rgb window);

// A departed gateway's row: greyed text, still 4.5:1 against the table.
inline constexpr double kMinTextContrast = 4.5;

}  // namespace stowline
