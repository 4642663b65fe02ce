// The Meter: the progress control that takes the status line's place during
// a run.  A bar fills from the left; "Unzipping <name>" is centred over it
// and drawn twice, once clipped to the filled part in inverse colours and
// once clipped to the rest, so that the text changes colour at the bar's edge.
#include "ui.h"

#include "../startup/startup.h"

static const char MeterClassName[] = "Meter";

// The window's four extra bytes: two 16-bit words.
enum {
    RangeWordIndex = 0,
    PositionWordIndex = 2,
    MeterExtraBytes = 4,
    // "Unzipping " (10), the file-name part and the NUL: names of up to 89
    // characters fit whole; longer ones are cut by FormatUnzippingText.
    MeterTextSize = 100,
    MeterFontPoints = 6,
    MeterFontCharset = 128,
};

void RegisterMeterClass(HINSTANCE instance) {
    WNDCLASSA meterClass;
    BlockFill(&meterClass, 0, sizeof meterClass);
    meterClass.style = CS_HREDRAW | CS_VREDRAW;
    meterClass.lpfnWndProc = MeterWindowProc;
    meterClass.cbWndExtra = MeterExtraBytes;
    meterClass.hInstance = instance;
    meterClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
    // No background brush: the two opaque text passes cover the whole client
    // area, so erasing first would only make the bar flicker.
    meterClass.lpszClassName = MeterClassName;
    RegisterClassA(&meterClass);
}

HFONT SelectMeterFont(HDC context, HFONT previous, int create) {
    if (create) {
        LOGFONTA font;
        BlockFill(&font, 0, sizeof font);
        HDC screen = CreateDCA("DISPLAY", NULL, NULL, NULL);
        // A 6-point cell height in the screen's pixels, truncated toward zero.
        font.lfHeight = -(GetDeviceCaps(screen, LOGPIXELSY) * MeterFontPoints / 72);
        font.lfCharSet = MeterFontCharset;
        BlockCopy(font.lfFaceName, "MS Sans Serif", sizeof "MS Sans Serif");
        HFONT meterFont = CreateFontIndirectA(&font);
        DeleteDC(screen);
        if (!meterFont) return NULL;
        return static_cast<HFONT>(SelectObject(context, meterFont));
    }
    // Selecting the old font back hands us the Meter font, which is ours to
    // delete; after a failed creation nothing was selected and nothing is.
    HGDIOBJ displaced = SelectObject(context, previous);
    if (displaced) DeleteObject(displaced);
    return NULL;
}

static void SwapTextColours(HDC context) {
    COLORREF text = SetTextColor(context, GetBkColor(context));
    SetBkColor(context, text);
}

static void PaintMeter(HWND meter) {
    uint16_t range = static_cast<uint16_t>(SendMessageA(meter, MeterGetRange, 0, 0));
    uint16_t position = static_cast<uint16_t>(SendMessageA(meter, MeterGetPosition, 0, 0));
    char text[MeterTextSize];
    FormatUnzippingText(text, sizeof text);
    int textLength = lstrlenA(text);

    PAINTSTRUCT paint;
    HDC context = BeginPaint(meter, &paint);
    HFONT previous = SelectMeterFont(context, NULL, 1);
    SetBkColor(context, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetTextColor(context, GetSysColor(COLOR_HIGHLIGHT));
    SetTextAlign(context, TA_CENTER | TA_TOP);
    SwapTextColours(context);   // filled part: highlight text on highlight

    RECT client;
    GetClientRect(meter, &client);
    int32_t width = client.right;
    int32_t height = client.bottom;
    // When "X" cannot be measured the filled part is left alone and the
    // unfilled part's text goes to the top of the control.
    SIZE extent;
    BOOL measured = GetTextExtentPoint32A(context, "X", 1, &extent);
    if (!measured) extent.cy = height;
    MeterLayout layout = ComputeMeterLayout(width, height, range, position, extent.cy);

    RECT part = {0, 0, layout.Filled, height};
    if (measured)
        ExtTextOutA(context, layout.TextX, layout.TextY, ETO_OPAQUE | ETO_CLIPPED, &part, text,
                    textLength, NULL);
    part.left = layout.Filled;
    part.right = width;
    SwapTextColours(context);   // the rest: highlight on highlight text
    ExtTextOutA(context, layout.TextX, layout.TextY, ETO_OPAQUE | ETO_CLIPPED, &part, text,
                textLength, NULL);

    SelectMeterFont(context, previous, 0);
    EndPaint(meter, &paint);
}

LRESULT CALLBACK MeterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    UINT number = message & 0xFFFF;
    switch (number) {
    case WM_CREATE:
        SendMessageA(window, MeterSetRange, 100, 0);
        SendMessageA(window, MeterSetPosition, 50, 0);
        return 0;
    case WM_PAINT:
        PaintMeter(window);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    // A set message repaints at once: the dialog's message loop is not
    // running while the output pipe advances the Meter.
    case MeterSetRange:
        SetWindowWord(window, RangeWordIndex, static_cast<WORD>(wParam));
        RepaintNow(window);
        return 0;
    case MeterGetRange:
        return GetWindowWord(window, RangeWordIndex);
    case MeterSetPosition:
        SetWindowWord(window, PositionWordIndex, static_cast<WORD>(wParam));
        RepaintNow(window);
        return 0;
    case MeterGetPosition:
        return GetWindowWord(window, PositionWordIndex);
    }
    return DefWindowProcA(window, number, wParam & 0xFFFF, lParam);
}
